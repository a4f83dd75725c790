#pragma once

#include <QByteArray>
#include <QVariant>

namespace tarnwick {

// XML property lists, format version 1.0.
//
// Values: QString (<string>), bool, integers (<integer>), double (<real>), QDateTime (<date>, UTC), QByteArray
// (<data>, base64), lists (<array>) and string-keyed maps (<dict>). Every string and key is escaped; text that
// XML 1.0 cannot carry at all (most control characters) is refused rather than written into a file no parser reads.
class PropertyListXml {
public:
    // Throws PropertyListError for a value of another type or a string XML cannot hold.
    static QByteArray serialize(const QVariant& root);
    // Throws PropertyListError when `bytes` is not a well-formed XML property list.
    static QVariant parse(const QByteArray& bytes);
};

} // namespace tarnwick

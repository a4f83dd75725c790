#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tarnwick::fakecloud {

// The names a level of a resource may select, and the schemas of its nested resources. An open schema accepts any
// name (maps such as appProperties, and sub-objects the fake does not model).
struct FieldSchema {
    QSet<QString> names;
    std::map<QString, const FieldSchema*> nested;
    bool open = false;
};

// A partial-response selector as Google APIs take it in "fields": "a,b/c,d(e,f)", "*" for everything at a level.
// A name without a sub-selection selects the whole value.
class FieldMask {
public:
    // nullopt with `error` naming the offending text when the selector cannot be parsed.
    static std::optional<FieldMask> parse(const QString& text, QString& error);
    static FieldMask all();

    // The first selected name the schema does not know, or an empty string.
    QString unknownField(const FieldSchema& schema) const;
    QJsonObject apply(const QJsonObject& object) const;
    bool selects(const QString& name) const { return m_all || m_children.contains(name); }

private:
    bool m_all = false;
    // A null child selects the whole value.
    std::map<QString, std::shared_ptr<FieldMask>> m_children;

    friend class FieldMaskParser;
};

} // namespace tarnwick::fakecloud

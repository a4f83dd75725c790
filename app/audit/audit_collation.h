#pragma once

#include <QString>

namespace tarnwick {

// The orders audit reports use, in the user's locale: case-insensitive for root names, and the file browser's
// order for files (case-insensitive, runs of digits by their value, so "File 2" comes before "File 10"). The bare
// C locale collates by code points, so it is read as English.
class AuditCollation {
public:
    AuditCollation() = delete;

    static bool caseInsensitiveLess(const QString& left, const QString& right);
    static bool standardLess(const QString& left, const QString& right);
};

} // namespace tarnwick

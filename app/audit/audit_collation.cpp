#include "app/audit/audit_collation.h"

#include <QCollator>
#include <QLocale>

namespace tarnwick {

namespace {

QLocale collationLocale()
{
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

QCollator& collator(bool numeric)
{
    // A collator is not shared between threads; each thread keeps its own pair.
    thread_local QCollator caseInsensitive = [] {
        QCollator made(collationLocale());
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    thread_local QCollator standard = [] {
        QCollator made(collationLocale());
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setNumericMode(true);
        return made;
    }();
    return numeric ? standard : caseInsensitive;
}

} // namespace

bool AuditCollation::caseInsensitiveLess(const QString& left, const QString& right)
{
    return collator(false).compare(left, right) < 0;
}

bool AuditCollation::standardLess(const QString& left, const QString& right)
{
    return collator(true).compare(left, right) < 0;
}

} // namespace tarnwick

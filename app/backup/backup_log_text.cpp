/*
 * Shortens log text longer than 6 characters to its first and last 3.
 */
#include "app/backup/backup_log_text.h"

namespace tarnwick {

QString redactedForLog(const QString& text)
{
    if (text.size() <= 6)
        return text;
    return text.left(3) + QChar(0x2026) + text.right(3);
}

} // namespace tarnwick

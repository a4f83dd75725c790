#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// The progress text of the running audit job as the screens show it: while both revision counters are stored, how
// many versions have been fetched of how many (with the age of the last progress); otherwise the stored phase text,
// none when there is none.
std::optional<QString> currentAuditGenerationPhase(const QDateTime& now);

} // namespace tarnwick

#pragma once

#include "app/mapping/file_mapping.h"

#include <QtGlobal>

#include <optional>

namespace tarnwick {

// The size a user knows a backed-up file by: its own, not that of the encrypted copy the cloud holds. Whether the
// copy is encrypted is what this computer's mapping row of it says; without a row the stored size is all there is.
std::optional<qint64> shownFileSize(std::optional<qint64> storedSize, const std::optional<FileMapping>& row);

} // namespace tarnwick

#pragma once

#include "app/engine/interfaces/file_revision.h"

#include <cstddef>

namespace tarnwick {

// Agrees with FileRevision's equality: every field, optional ones with a presence marker.
size_t qHash(const FileRevision& revision, size_t seed = 0);

} // namespace tarnwick

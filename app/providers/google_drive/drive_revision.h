#pragma once

#include "app/engine/interfaces/file_revision.h"

namespace tarnwick {

// One revision of a Drive file: the restore side's revision record, filled from Drive's revision list.
using DriveRevision = FileRevision;

} // namespace tarnwick

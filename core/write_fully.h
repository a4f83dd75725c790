#pragma once

#include <QByteArray>

namespace tarnwick {

// Writes all of `bytes` to the descriptor, going on after interruptions and short writes; false (errno set) on the
// first real failure.
bool writeFully(int fd, const QByteArray& bytes);

} // namespace tarnwick

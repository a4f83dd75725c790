#pragma once

#include <QString>

namespace tarnwick {

// How the Drive upload paths write ids, names, paths and URLs into the log: a text of more than 6 characters as
// its first 3, "…" and its last 3; a shorter one whole. Characters are what the user sees (grapheme clusters), so
// no character is ever cut in two.
class DriveLogText {
public:
    DriveLogText() = delete;

    static QString shortened(const QString& text);
};

} // namespace tarnwick

#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// The arithmetic of a run's overall progress: nine tenths follow the bytes sent, one tenth the files finished.
class RunProgress {
public:
    RunProgress() = delete;

    static double fraction(qint64 uploadedBytes, qint64 workBytes, qint64 finishedFiles, qint64 workCount);
    // 25, 50, 75 or 100 for the band the fraction lies in; nothing below a quarter.
    static std::optional<int> milestone(double fraction);
    // The status text of a file's progress: the whole percentage followed by "%".
    static QString percentText(double fraction);
};

} // namespace tarnwick

#pragma once

#include "core/storage/storage_provider.h"

#include <QString>

namespace tarnwick {

// The confirmed bytes of one session upload and the progress its caller sees: at most 0.95 while blocks and the
// tail go up, 0.99 before the finish and 1.0 once the file is stored. Used on the thread of the upload.
class DropboxProgressTracker {
public:
    static constexpr double progressCap = 0.95;

    // `uploadedBytes` is where a resumed session stands (0 for a new one); `totalSize` is positive.
    DropboxProgressTracker(qint64 totalSize, qint64 uploadedBytes, ProgressHandler onProgress);

    // Counts appended bytes and reports the fraction, held at the cap.
    void add(qint64 bytes);
    // 0.99 before the finish, 1.0 after it.
    void reportFinishPhase(bool complete);

    qint64 uploadedBytes() const { return m_uploadedBytes; }

private:
    void report(double fraction);

    qint64 m_totalSize;
    qint64 m_uploadedBytes;
    ProgressHandler m_onProgress;
};

} // namespace tarnwick

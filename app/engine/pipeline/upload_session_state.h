#pragma once

#include "app/mapping/file_mapping.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

// The counters of one upload run: how many files were handled, uploaded, found unchanged or failed, which files
// failed and why, how many bytes went up, and how far each file in flight has got. One instance is shared by every
// folder level and every file task of a run; the run's owner reads it once the run has returned.
//
// Every operation takes the object's own lock, so updates from concurrent tasks and threads are applied one at a
// time and are visible at once: nothing is left pending when a run returns.
class UploadSessionState {
public:
    struct Failure {
        QUrl fileURL;
        std::exception_ptr error;
    };

    UploadSessionState() = default;
    UploadSessionState(const UploadSessionState&) = delete;
    UploadSessionState& operator=(const UploadSessionState&) = delete;

    qint64 completed() const;
    qint64 success() const;
    qint64 unchanged() const;
    std::vector<Failure> failures() const;
    qint64 uploadedBytes() const;
    QHash<QString, double> fileProgress() const;
    std::optional<QHash<QString, FileMapping>> mappingCache() const;
    void setMappingCache(std::optional<QHash<QString, FileMapping>> cache);

    // One failed file or folder: completed + 1, the pair appended to failures, `uploadedBytes` added. Answers the new
    // uploadedBytes.
    qint64 recordFailure(const QUrl& fileURL, std::exception_ptr error, qint64 uploadedBytes);
    // Adds fileSize × the growth of the key's fraction since the last counted one (the whole fraction the first time)
    // when that is at least one byte, and then stores the fraction. Answers the new uploadedBytes.
    qint64 recordProgress(const QString& key, qint64 fileSize, double fraction);
    // One uploaded file: completed + 1, success + 1, and `bytes` added when positive. Answers the new completed.
    qint64 recordSuccess(qint64 bytes);
    // Answers the new completed.
    qint64 addCompleted(qint64 count);
    // Answers the new unchanged.
    qint64 addUnchanged(qint64 count);
    void removeFileProgress(const QString& key);

    // "[Summary] Upload run completed with 0 failures." at INFO, or the count at WARN followed by one WARN line per
    // failure ("  [FAIL] " + file name + ": " + the error's description).
    void logSummary() const;

private:
    mutable std::mutex m_mutex;
    qint64 m_completed = 0;
    qint64 m_success = 0;
    qint64 m_unchanged = 0;
    std::vector<Failure> m_failures;
    qint64 m_uploadedBytes = 0;
    QHash<QString, double> m_fileProgress;
    std::optional<QHash<QString, FileMapping>> m_mappingCache;
};

} // namespace tarnwick

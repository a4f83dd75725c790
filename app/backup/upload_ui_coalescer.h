#pragma once

#include <QHash>
#include <QString>

#include <mutex>

namespace tarnwick {

// Collects the latest status text and progress fraction of each file of a run, from any thread, until the run's
// flush moves them to the screen; a later value of a key replaces an earlier one.
class UploadUICoalescer {
public:
    struct Batch {
        QHash<QString, QString> status;
        QHash<QString, double> progress;
        bool isEmpty() const { return status.isEmpty() && progress.isEmpty(); }
    };

    void setStatus(const QString& status, const QString& key);
    void setProgress(double progress, const QString& key);
    // Both pending maps, leaving them empty, in one step.
    Batch drain();

private:
    std::mutex m_lock;
    Batch m_pending;
};

} // namespace tarnwick

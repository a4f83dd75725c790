#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

// In-flight remote folder creations by key, so that uploads needing the same folder wait for one creation instead
// of each making a duplicate. A task's result is the remote folder id, or the creation's error.
class FolderCreationRegistry {
public:
    using FolderTask = QFuture<QString>;

    static FolderCreationRegistry& shared();

    std::optional<FolderTask> task(const QString& key) const;
    void setTask(FolderTask task, const QString& key);
    void removeTask(const QString& key);

    // Awaits the creation in flight under `key`, or starts `create`, shares it under the key while it runs and
    // removes it when it ends, whether it succeeded or failed.
    QCoro::Task<QString> sharedCreation(QString key, std::function<QCoro::Task<QString>()> create);

private:
    mutable std::mutex m_mutex;
    QHash<QString, FolderTask> m_tasks;
};

} // namespace tarnwick

#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::test {

// Watches the calls a process makes to fsync() and rename(), in order, while it lives; the calls still happen.
// It can also make fsync() fail for files in one folder, as a failing disk would. Both functions are replaced for
// the whole test program; without a live recorder they only pass the call on.
class DiskSyncRecorder {
public:
    struct Event {
        enum class Kind { sync, rename };
        Kind kind;
        QString path; // the synced file, or where a rename came from (both resolved to canonical paths)
        QString target; // where a rename went (as given)
    };

    DiskSyncRecorder();
    ~DiskSyncRecorder();
    DiskSyncRecorder(const DiskSyncRecorder&) = delete;
    DiskSyncRecorder& operator=(const DiskSyncRecorder&) = delete;

    // fsync() of a file below `folder` fails with `error` from now on.
    void failSyncsBelow(const QString& folder, int error);

    std::vector<Event> events() const;
    // Whether the file renamed onto `target` was synced, under the name it had, before that rename; nullopt when
    // nothing was renamed onto it.
    std::optional<bool> wasSyncedBeforeRenamedOnto(const QString& target) const;
};

} // namespace tarnwick::test

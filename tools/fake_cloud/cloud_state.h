#pragma once

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/blob_store.h"
#include "tools/fake_cloud/fault_injector.h"
#include "tools/fake_cloud/request_counters.h"
#include "tools/fake_cloud/state_persistence.h"
#include "tools/fake_cloud/tree_store.h"
#include "tools/fake_cloud/upload_session_store.h"

#include <QString>

namespace tarnwick::fakecloud {

// The shared core every provider API works on. With a data folder, blobs and session bytes live on disk and the
// rest is saved to "state.json".
struct CloudState {
    explicit CloudState(const QString& dataDirectory)
        : blobs(dataDirectory.isEmpty() ? QString() : dataDirectory + QStringLiteral("/blobs"))
        , sessions(dataDirectory.isEmpty() ? QString() : dataDirectory + QStringLiteral("/uploads"))
        , persistence(dataDirectory)
    {
    }

    AccountStore accounts;
    TreeStore trees;
    BlobStore blobs;
    UploadSessionStore sessions;
    FaultInjector faults;
    RequestCounters counters;
    StatePersistence persistence;
};

} // namespace tarnwick::fakecloud

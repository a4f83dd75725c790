#pragma once

#include "app/mapping/progress_event.h"
#include "app/mapping/upload_result.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class UploadSessionState;

// The upload of one local folder tree to Google Drive, as the backup runs see it. The Google Drive provider installs
// its folder pipeline here when it is registered; until then every call fails its folder (in the session state and
// through the result handler) and sends no request.
class DriveFolderPipeline {
public:
    // Both may be called from any thread, concurrently; they must not throw.
    using ProgressSink = std::function<void(const ProgressEvent&)>;
    using ResultHandler = std::function<void(const UploadResult&)>;

    virtual ~DriveFolderPipeline() = default;

    // Backs up the tree below `folderURL` and returns when every file of it is handled: uploaded, found unchanged or
    // failed, each counted in `sessionState`. Never throws; a failure of the folder itself arrives as one failed
    // result and one failure in the session state.
    //
    // `parentID`: the Drive folder that holds the folder's remote copy (the backup root id for a backed-up folder);
    // `maxConcurrentPerHost`: "app.maxConcurrentPerHost", capping the file uploads of one folder in flight;
    // `relativeTo`: the backed-up folder's path, part of every mapping row (absent: `folderURL`'s own path);
    // `savesReport`: whether a run without a session state adds an activity report at its end; `totalFiles`: the
    // run's file count for overall progress (absent or 0 at the top of a run: counted by the call);
    // `sessionState`: the run's counters (absent: the call keeps its own and logs the summary at its end); `rootID`:
    // the backup root recorded in mapping rows (absent: looked up); `ignoredPatterns`: names left out, compared
    // ignoring case (absent: "app.ignoredPatterns").
    virtual QCoro::Task<void> uploadFolder(QUrl folderURL, std::optional<QString> parentID,
        std::shared_ptr<TokenProvider> tokenProvider, int maxConcurrentPerHost, std::optional<QString> relativeTo,
        ProgressSink progress, ResultHandler onResult, bool savesReport, std::optional<qint64> totalFiles,
        std::shared_ptr<UploadSessionState> sessionState, std::optional<QString> rootID,
        std::optional<QStringList> ignoredPatterns)
        = 0;

    // The installed pipeline, or the one that fails every folder.
    static std::shared_ptr<DriveFolderPipeline> shared();
    // Installs the pipeline (nullptr goes back to the failing one).
    static void install(std::shared_ptr<DriveFolderPipeline> pipeline);
};

} // namespace tarnwick

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"

namespace tarnwick {

std::shared_ptr<DriveFolderPipeline> DriveUploadManager::folderPipeline()
{
    // The shared manager is never released; the pipeline handle only refers to it.
    return std::shared_ptr<DriveFolderPipeline>(&shared(), [](DriveFolderPipeline*) {});
}

QCoro::Task<void> DriveUploadManager::uploadFolder(QUrl folderURL, std::optional<QString>,
    std::shared_ptr<TokenProvider>, int, std::optional<QString>, ProgressSink, ResultHandler onResult, bool,
    std::optional<qint64>, std::shared_ptr<UploadSessionState> sessionState, std::optional<QString>,
    std::optional<QStringList>)
{
    const QString message = QStringLiteral("Google Drive folder uploads are not available yet.");
    if (sessionState)
        sessionState->recordFailure(
            folderURL, std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::notImplemented, message)), 0);
    if (onResult)
        onResult(UploadResult { UploadResult::Failed { folderURL, message } });
    co_return;
}

} // namespace tarnwick

#include "app/engine/pipeline/drive_folder_pipeline.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/services/app_logger.h"

#include <mutex>

namespace tarnwick {

namespace {

// Stands in until the Google Drive provider installs its pipeline: the folder fails, visibly, and nothing is sent.
class UnavailableDriveFolderPipeline final : public DriveFolderPipeline {
public:
    QCoro::Task<void> uploadFolder(QUrl folderURL, std::optional<QString>, std::shared_ptr<TokenProvider>, int,
        std::optional<QString>, ProgressSink, ResultHandler onResult, bool, std::optional<qint64>,
        std::shared_ptr<UploadSessionState> sessionState, std::optional<QString>, std::optional<QStringList>) override
    {
        const QString message = QStringLiteral("Google Drive uploads are not available in this process.");
        AppLogger::log(
            QStringLiteral(
                "[DriveUploadManager] uploadFolder refused: the Google Drive folder pipeline is not installed."),
            LogLevel::Error);
        if (sessionState)
            sessionState->recordFailure(
                folderURL, std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::notImplemented, message)), 0);
        if (onResult)
            onResult(UploadResult { UploadResult::Failed { folderURL, message } });
        co_return;
    }
};

std::mutex pipelineMutex;

std::shared_ptr<DriveFolderPipeline>& installedPipeline()
{
    static std::shared_ptr<DriveFolderPipeline> pipeline;
    return pipeline;
}

} // namespace

std::shared_ptr<DriveFolderPipeline> DriveFolderPipeline::shared()
{
    const std::lock_guard guard(pipelineMutex);
    if (!installedPipeline())
        return std::make_shared<UnavailableDriveFolderPipeline>();
    return installedPipeline();
}

void DriveFolderPipeline::install(std::shared_ptr<DriveFolderPipeline> pipeline)
{
    const std::lock_guard guard(pipelineMutex);
    installedPipeline() = std::move(pipeline);
}

} // namespace tarnwick

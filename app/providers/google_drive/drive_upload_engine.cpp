#include "app/providers/google_drive/drive_upload_engine.h"

#include "app/engine/errors/make_tarnwick_error.h"

#include <mutex>

namespace tarnwick {

namespace {

// Stands in until the Drive upload engine is installed.
class UnavailableDriveUploadEngine final : public DriveUploadEngine {
public:
    QCoro::Task<QString> uploadFile(QString, QString, std::shared_ptr<TokenProvider>, ProgressHandler,
        std::optional<QString>, std::optional<QString>, std::optional<QString>) override
    {
        throw DriveUploadEngine::directUploadRefused();
        co_return QString();
    }

    QCoro::Task<QString> exportFolderServerSide(
        QString, std::optional<QString>, std::shared_ptr<TokenProvider>) override
    {
        throw makeTarnwickError(TarnwickErrorCode::notImplemented,
            QStringLiteral(
                "Copying a backup folder within Google Drive is not available in this version of Tarnwick."));
        co_return QString();
    }
};

std::mutex engineMutex;

std::shared_ptr<DriveUploadEngine>& installedEngine()
{
    static std::shared_ptr<DriveUploadEngine> engine;
    return engine;
}

} // namespace

Error DriveUploadEngine::directUploadRefused()
{
    return makeTarnwickError(TarnwickErrorCode::badRequest,
        QStringLiteral("Direct uploadFile not yet implemented - use BackupDriver instead"));
}

std::shared_ptr<DriveUploadEngine> DriveUploadEngine::shared()
{
    const std::lock_guard guard(engineMutex);
    if (!installedEngine())
        return std::make_shared<UnavailableDriveUploadEngine>();
    return installedEngine();
}

void DriveUploadEngine::install(std::shared_ptr<DriveUploadEngine> engine)
{
    const std::lock_guard guard(engineMutex);
    installedEngine() = std::move(engine);
}

} // namespace tarnwick

#include "app/providers/google_drive/drive_temporary_copy.h"

#include "core/platform/container_paths.h"

#include <QFileInfo>

namespace tarnwick {

bool DriveTemporaryCopy::isOwnEncryptedCopy(const QString& path)
{
    if (!path.endsWith(QStringLiteral(".enc")))
        return false;
    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    const QString folder = QFileInfo(ContainerPaths::privateTempDirectory()).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    return !folder.isEmpty() && !real.isEmpty() && real.startsWith(folder + u'/');
}

} // namespace tarnwick

#include "app/restore/restore_target.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "core/file_system_error.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace tarnwick {

std::optional<QString> RestoreTarget::unsafeNameReason(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("the name \"%1\" refers to a folder, not an item").arg(name);
    if (name.contains(u'/'))
        return QStringLiteral("the name contains \"/\"");
    if (name.contains(QChar(u'\0')))
        return QStringLiteral("the name contains a NUL character");
    return std::nullopt;
}

bool RestoreTarget::staysInside(const QString& path, const QString& root)
{
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolved.isEmpty())
        return false;
    if (resolved == resolvedRoot)
        return true;
    const QString prefix = resolvedRoot.endsWith(u'/') ? resolvedRoot : resolvedRoot + u'/';
    return resolved.startsWith(prefix);
}

void RestoreTarget::makeFolderInside(const QString& folderPath, const QString& root)
{
    if (!QDir().mkpath(folderPath) || !QFileInfo(folderPath).isDir())
        throw FileSystemError(EEXIST, QStringLiteral("Could not create the folder \"%1\".").arg(folderPath));
    if (!staysInside(folderPath, root))
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("The folder \"%1\" lies outside the chosen destination.").arg(folderPath));
}

} // namespace tarnwick

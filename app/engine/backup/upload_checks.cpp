#include "app/engine/backup/upload_checks.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "core/error.h"

#include <QCryptographicHash>

#include <cmath>

namespace tarnwick {

QString encryptedTempFileName(const QString& canonicalPath, const QString& rootID)
{
    const QByteArray digest
        = QCryptographicHash::hash((canonicalPath + u'|' + rootID).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex()) + QStringLiteral(".enc");
}

bool isRemoteNotFoundError(std::exception_ptr error)
{
    // Errors nest only a few levels deep; the bound keeps a cycle from looping.
    for (int depth = 0; error && depth < 16; ++depth) {
        try {
            std::rethrow_exception(error);
        } catch (const TarnwickError& tarnwickError) {
            if (tarnwickError.errorCase() == TarnwickError::Case::fileNotFound)
                return true;
            error = tarnwickError.underlying();
        } catch (const Error& platformError) {
            if (platformError.domain() == QLatin1String(tarnwickErrorDomain)
                && platformError.code() == int(TarnwickErrorCode::notFound))
                return true;
            error = platformError.underlying();
        } catch (...) {
            return false;
        }
    }
    return false;
}

bool matchesUploadedModificationTime(const std::optional<QDateTime>& modificationDate, const FileMapping& mapping)
{
    if (!modificationDate || !mapping.lastUploadedMTime || !modificationDate->isValid()
        || !mapping.lastUploadedMTime->isValid())
        return false;
    const qint64 differenceMs = std::llabs(modificationDate->msecsTo(*mapping.lastUploadedMTime));
    return differenceMs < 1000;
}

bool isIgnoredName(const QString& name, const QStringList& ignoredPatterns)
{
    for (const QString& pattern : ignoredPatterns) {
        if (name.compare(pattern, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace tarnwick

#pragma once

#include "app/mapping/file_mapping.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace tarnwick {

// The name of the encrypted copy of a file: the first 8 bytes of SHA-256 over canonical path + "|" + root id, in
// lower-case hexadecimal, followed by ".enc".
QString encryptedTempFileName(const QString& canonicalPath, const QString& rootID);

// Whether the error says the remote item is gone: TarnwickError's fileNotFound, a "Tarnwick" error of code 404, or
// an error whose underlying error (at any depth) is one of these.
bool isRemoteNotFoundError(std::exception_ptr error);

// Whether the file's modification date is within one second of the one recorded at its last upload; false when
// either is unknown.
bool matchesUploadedModificationTime(const std::optional<QDateTime>& modificationDate, const FileMapping& mapping);

// Whether the entry name is one of the ignored names, compared ignoring case.
bool isIgnoredName(const QString& name, const QStringList& ignoredPatterns);

} // namespace tarnwick

#pragma once

#include <QFile>
#include <QString>

#include <unistd.h>

namespace tarnwick {

// Removes a half-written file (and the private folder made for it, when there is one) unless the work succeeded
// and released it.
class FileRemovalGuard {
public:
    explicit FileRemovalGuard(QString filePath, QString folderPath = {})
        : m_filePath(std::move(filePath))
        , m_folderPath(std::move(folderPath))
    {
    }
    ~FileRemovalGuard()
    {
        if (m_released)
            return;
        if (!m_filePath.isEmpty())
            ::unlink(QFile::encodeName(m_filePath).constData());
        if (!m_folderPath.isEmpty())
            ::rmdir(QFile::encodeName(m_folderPath).constData());
    }
    FileRemovalGuard(const FileRemovalGuard&) = delete;
    FileRemovalGuard& operator=(const FileRemovalGuard&) = delete;

    void setFilePath(QString filePath) { m_filePath = std::move(filePath); }
    void release() { m_released = true; }

private:
    QString m_filePath;
    QString m_folderPath;
    bool m_released = false;
};

} // namespace tarnwick

#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tarnwick::test {

// Files and folders whose names are raw bytes, not necessarily UTF-8 ("caf\xe9.txt" as Latin-1 writes it). Qt lists
// such names lossily and so cannot remove them: this object removes what it created when it goes, so declare it
// after the temporary folder that holds them.
class RawNamedFiles {
public:
    RawNamedFiles() = default;
    RawNamedFiles(const RawNamedFiles&) = delete;
    RawNamedFiles& operator=(const RawNamedFiles&) = delete;
    ~RawNamedFiles();

    // Writes `contents` at `relative` below the existing `folder`; "/" separates the folders to create on the way.
    void write(const QString& folder, const QByteArray& relative, const QByteArray& contents);

private:
    // In the order they were made; removed in the reverse order.
    std::vector<QByteArray> m_created;
};

} // namespace tarnwick::test

#include "tests/support/raw_named_files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {

RawNamedFiles::~RawNamedFiles()
{
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it)
        std::remove(it->constData());
}

void RawNamedFiles::write(const QString& folder, const QByteArray& relative, const QByteArray& contents)
{
    QByteArray path = QFile::encodeName(folder);
    const QList<QByteArray> parts = relative.split('/');
    for (qsizetype index = 0; index + 1 < parts.size(); ++index) {
        path += '/' + parts.at(index);
        if (::mkdir(path.constData(), 0700) == 0)
            m_created.push_back(path);
        else if (errno != EEXIST)
            throw std::runtime_error("cannot create the test folder " + path.toStdString());
    }
    path += '/' + parts.last();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create the test file " + path.toStdString());
    m_created.push_back(path);
    const bool written = ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
    ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write the test file " + path.toStdString());
}

} // namespace tarnwick::test

#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick::test {

TempEnvironment::TempEnvironment()
    : m_dir(QDir::tempPath() + QStringLiteral("/tarnwick-test-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for the test");
    QDir().mkpath(home());
    QDir().mkpath(container());
    // The private temporary folder is named after the user, so without this every test process would share one.
    QDir().mkpath(home() + QStringLiteral("/tmp"));
    set("TMPDIR", QFile::encodeName(home() + QStringLiteral("/tmp")));
    set("HOME", QFile::encodeName(home()));
    set("XDG_DATA_HOME", QFile::encodeName(home() + QStringLiteral("/.local/share")));
    set("XDG_CONFIG_HOME", QFile::encodeName(home() + QStringLiteral("/.config")));
    set("XDG_CACHE_HOME", QFile::encodeName(home() + QStringLiteral("/.cache")));
    set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(container()));
}

TempEnvironment::~TempEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void TempEnvironment::set(const char* name, const QByteArray& value)
{
    if (!m_saved.contains(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    qputenv(name, value);
}

void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file " + path.toStdString());
    file.write(contents);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void saveLikeAnEditor(const QString& path, const QByteArray& contents)
{
    const QFileInfo target(path);
    const QString temporary = target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".swp");
    writeFile(temporary, contents);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("cannot rename over " + path.toStdString());
}

void setModificationTime(const QString& path, qint64 secondsSinceEpoch)
{
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(secondsSinceEpoch), 0 } };
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw std::runtime_error("cannot set the modification time of " + path.toStdString());
}

} // namespace tarnwick::test

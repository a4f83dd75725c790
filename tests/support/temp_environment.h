#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::test {

// Points HOME, the XDG folders and the App Group container at a fresh temporary folder for its lifetime and puts
// the previous values back afterwards. Child processes started meanwhile inherit the same folders.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString container() const { return root() + QStringLiteral("/container"); }
    // An absolute path below the temporary root.
    QString path(const QString& relative) const { return root() + u'/' + relative; }

    // Sets an environment variable until this object goes away.
    void set(const char* name, const QByteArray& value);

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// A test fixture with its own TempEnvironment.
class TempEnvironmentTest : public ::testing::Test {
protected:
    TempEnvironment env;
};

// Writes `contents` to `path`, creating parent folders.
void writeFile(const QString& path, const QByteArray& contents);
QByteArray readFile(const QString& path);
// Saves `contents` at `path` as an editor does: into a new hidden file beside it, renamed over the old one.
void saveLikeAnEditor(const QString& path, const QByteArray& contents);
// Sets the file's modification time to this many seconds after 1970-01-01 UTC.
void setModificationTime(const QString& path, qint64 secondsSinceEpoch);

} // namespace tarnwick::test

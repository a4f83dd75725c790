// Temporary files named for the program that made them: a start removes those of programs that no longer run (and
// copies named before tokens existed), never those of a running program; a quit removes the program's own.

#include "core/platform/container_paths.h"
#include "core/platform/owned_temporary_files.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cstdlib>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

QString created(QByteArray pattern, bool folder)
{
    if (folder)
        return ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return {};
    ::close(descriptor);
    return QFile::decodeName(pattern);
}

// What a program makes for its tasks: two staging files beside files in `folder` and an encrypted copy in a folder
// of its own. Answers the three files.
QStringList makeTemporaryFiles(const QString& folder)
{
    const QString staging = created(QFile::encodeName(OwnedTemporaryFiles::stagingPattern(folder)), false);
    const QString restoring
        = created(QFile::encodeName(OwnedTemporaryFiles::stagingPattern(folder, QStringLiteral("restore-"))), false);
    const QString copy = created(QFile::encodeName(OwnedTemporaryFiles::copyFolderPattern()), true)
        + QStringLiteral("/report.pdf.enc");
    writeFile(copy, "sealed");
    return { staging, restoring, copy };
}

// args: the folder, the file that lists what was made. The program dies without any clean-up.
TARNWICK_CHILD_PROCESS(makeTemporaryFilesThenDie)
{
    writeFile(args.at(1), makeTemporaryFiles(args.at(0)).join(u'\n').toUtf8());
    std::_Exit(0);
}

// args: the folder, the file that lists what was made, a file whose appearance ends the program (without clean-up).
TARNWICK_CHILD_PROCESS(makeTemporaryFilesThenWait)
{
    writeFile(args.at(1), makeTemporaryFiles(args.at(0)).join(u'\n').toUtf8());
    for (int waited = 0; waited < 3000 && !QFileInfo::exists(args.at(2)); ++waited)
        QThread::msleep(20);
    std::_Exit(0);
}

QStringList existing(const QStringList& paths)
{
    QStringList found;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            found.append(path);
    }
    return found;
}

class OwnedTemporaryFilesTest : public TempEnvironmentTest {
protected:
    // A token of an earlier test has its lock in another container.
    void SetUp() override { OwnedTemporaryFiles::removeOwn(); }
    void TearDown() override { OwnedTemporaryFiles::removeOwn(); }

    QString listFile(const QString& name) const { return env.path(name); }
    QStringList listed(const QString& name) const
    {
        return QString::fromUtf8(readFile(listFile(name))).split(u'\n', Qt::SkipEmptyParts);
    }
    QString privateTemp() const { return ContainerPaths::privateTempDirectory(); }
};

} // namespace

TEST_F(OwnedTemporaryFilesTest, AStartRemovesWhatProgramsNoLongerRunningLeftAndNothingARunningProgramUses)
{
    const QString folder = env.path(QStringLiteral("Restored"));
    QDir().mkpath(folder);
    ASSERT_EQ(runChild(QStringLiteral("makeTemporaryFilesThenDie"), { folder, listFile(QStringLiteral("dead")) }), 0);
    const QString go = env.path(QStringLiteral("go"));
    auto running
        = startChild(QStringLiteral("makeTemporaryFilesThenWait"), { folder, listFile(QStringLiteral("live")), go });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(QStringLiteral("live")).size() == 3; }, 30000));
    const QStringList own = makeTemporaryFiles(folder);

    const QStringList legacy { privateTemp() + QStringLiteral("/0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B.enc"),
        privateTemp() + QStringLiteral("/encrypted-Ab12Cd/notes.txt.enc") };
    const QStringList unrelated { folder + QStringLiteral("/.tarnwick-notes"), folder + QStringLiteral("/photo.jpg"),
        privateTemp() + QStringLiteral("/notes.enc"), privateTemp() + QStringLiteral("/encrypted-mine/a.enc") };
    for (const QString& path : legacy + unrelated)
        writeFile(path, "x");

    // The dead program's three files and its copy's folder; the two old copies and the old folder.
    EXPECT_EQ(OwnedTemporaryFiles::sweepAbandoned(), 7);
    EXPECT_EQ(existing(listed(QStringLiteral("dead"))), QStringList());
    EXPECT_EQ(existing(legacy), QStringList());
    EXPECT_FALSE(QFileInfo::exists(privateTemp() + QStringLiteral("/encrypted-Ab12Cd")));
    EXPECT_EQ(existing(listed(QStringLiteral("live"))), listed(QStringLiteral("live"))) << "a running program's";
    EXPECT_EQ(existing(own), own) << "this program's own";
    EXPECT_EQ(existing(unrelated), unrelated);

    writeFile(go, "");
    EXPECT_EQ(waitForChild(*running), 0);
    EXPECT_EQ(OwnedTemporaryFiles::sweepAbandoned(), 4);
    EXPECT_EQ(existing(listed(QStringLiteral("live"))), QStringList());
    EXPECT_EQ(existing(own), own);
}

TEST_F(OwnedTemporaryFilesTest, AQuitRemovesTheProgramsOwnFilesAndItsRecord)
{
    const QString first = env.path(QStringLiteral("First"));
    const QString second = env.path(QStringLiteral("Second"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    const QStringList own = makeTemporaryFiles(first) + makeTemporaryFiles(second);
    const QString owners = env.container() + QStringLiteral("/TemporaryFiles");
    EXPECT_EQ(QDir(owners).entryList(QDir::Files).size(), 2) << "a lock file and a record";

    OwnedTemporaryFiles::removeOwn();
    EXPECT_EQ(existing(own), QStringList());
    EXPECT_EQ(QDir(privateTemp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(owners).entryList(QDir::Files), QStringList());

    // A file named after the quit belongs to a new token.
    const QString later = OwnedTemporaryFiles::stagingPattern(first);
    EXPECT_FALSE(QFileInfo(own.first()).fileName().startsWith(QFileInfo(later).fileName().chopped(6)));
}

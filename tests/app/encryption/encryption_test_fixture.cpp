#include "tests/app/encryption/encryption_test_fixture.h"

#include "app/services/app_logger.h"

#include "core/platform/container_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::test {

namespace {

// The shared logger must outlive every per-test folder, so it is created under the program's own environment
// before the first test runs.
class LoggerFirst : public ::testing::Environment {
public:
    void SetUp() override { AppLogger::shared(); }
};
[[maybe_unused]] const auto* const loggerFirst = ::testing::AddGlobalTestEnvironment(new LoggerFirst);

QByteArray logContents()
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

EncryptionTest::EncryptionTest()
{
    QDir().mkpath(env.path(QStringLiteral("tmp")));
    env.set("TMPDIR", QFile::encodeName(env.path(QStringLiteral("tmp"))));
    KeychainStore::setSharedForTesting(&keychainStore);
    ActiveStorageProvider::setIdentifierSource({});
}

EncryptionTest::~EncryptionTest()
{
    KeychainStore::setSharedForTesting(nullptr);
    ActiveStorageProvider::setIdentifierSource({});
}

QString EncryptionTest::privateTemp() const
{
    return ContainerPaths::privateTempDirectory();
}

QStringList EncryptionTest::privateTempEntries() const
{
    QStringList entries;
    const QDir root(privateTemp());
    QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(root.relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

void EncryptionTest::setActiveProvider(StorageProviderIdentifier provider)
{
    ActiveStorageProvider::setIdentifierSource([provider] { return provider; });
}

LogCapture::LogCapture()
    : m_start(logContents().size())
{
}

QStringList LogCapture::newLines() const
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(logContents().mid(m_start)).split(u'\n', Qt::SkipEmptyParts)) {
        // Drop the time stamp and level prefix: "[time] [LEVEL] message".
        lines.append(line.section(u' ', 1));
    }
    return lines;
}

int LogCapture::count(const QString& line) const
{
    return static_cast<int>(newLines().count(line));
}

QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

QStringList entriesBeside(const QString& path)
{
    return QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace tarnwick::test

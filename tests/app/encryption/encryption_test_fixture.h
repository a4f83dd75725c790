#pragma once

#include "app/encryption/active_storage_provider.h"
#include "app/services/keychain/in_memory_keychain_store.h"

#include "tests/support/temp_environment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnwick::test {

// A fresh HOME, container and TMPDIR per test, an in-memory keyring as the shared keychain store, and Google Drive
// as the active provider.
class EncryptionTest : public TempEnvironmentTest {
protected:
    EncryptionTest();
    ~EncryptionTest() override;

    // The private temporary folder of this test and the files in it (recursively, relative paths).
    QString privateTemp() const;
    QStringList privateTempEntries() const;

    void setActiveProvider(StorageProviderIdentifier provider);

    InMemoryKeychainStore keychainStore;
};

// The log lines written from its creation on.
class LogCapture {
public:
    LogCapture();
    QStringList newLines() const;
    int count(const QString& line) const;

private:
    qint64 m_start = 0;
};

QByteArray fromHex(const char* hex);

// Bytes that are not all alike, so a misplaced chunk shows.
QByteArray patterned(qsizetype size);

// Every entry of the folder that holds `path`, hidden ones too: what a finished or failed write left beside it.
QStringList entriesBeside(const QString& path);

} // namespace tarnwick::test

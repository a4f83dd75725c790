#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {
class SharedDefaults;
}

namespace tarnwick::test {

class TempEnvironment;

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0);
// `settings` with `key` set to `value`, or removed for an invalid `value`.
QVariantMap withSetting(QVariantMap settings, const QString& key, const QVariant& value);

// Preference stores for one case each: every call makes a new file in the test's folder holding `values`; the
// store of the last call stays open.
class ScratchPreferences {
public:
    explicit ScratchPreferences(const TempEnvironment& env);
    ~ScratchPreferences();
    SharedDefaults& operator()(const QVariantMap& values);

private:
    const TempEnvironment& m_env;
    std::unique_ptr<SharedDefaults> m_defaults;
    int m_files = 0;
};

// Counts how often a cross-process name is posted while it lives.
class PostCounter {
public:
    explicit PostCounter(const QString& name);
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

// Gives the helper's cross-process names an identifier of this test program's own, so that other programs on the
// same session bus neither see nor send them. Call before the first name is built (in every fixture's SetUp).
void useOwnMainAppIdentifier();
QString ownMainAppIdentifier();

// Points XDG_RUNTIME_DIR of `env` at a private folder, so the application's single-instance socket and the
// helper's lock are this test's own.
QString usePrivateRuntimeFolder(TempEnvironment& env);

// Lines the helper's shared log writer wrote since this object was made.
class HelperLogCapture {
public:
    HelperLogCapture();
    QString text() const;

private:
    qint64 m_start = 0;
};

// Stands in for the running application: listens on its single-instance socket.
class RunningApplication {
public:
    RunningApplication();
    bool isListening() const { return m_server.isListening(); }

private:
    QLocalServer m_server;
};

// A stand-in "tarnwick" program in `directory`: each start records its arguments, its environment and the shared
// preferences file as it found it, then exits.
class StubApplication {
public:
    explicit StubApplication(QString directory);

    QString path() const { return m_directory + QStringLiteral("/tarnwick"); }

    struct Launch {
        QStringList arguments;
        QMap<QString, QString> environment;
        // preferences.json of the container, as the stub found it when it started; empty when there was none.
        QByteArray preferencesAtStart;
    };
    // The launches recorded so far, oldest first.
    QList<Launch> launches() const;
    // Waits until at least `count` launches were recorded.
    bool waitForLaunches(int count, int timeoutMs = 20000) const;

private:
    QString m_directory;
};

// A preferences document as the stub saw it.
QVariantMap preferencesValues(const QByteArray& json);

} // namespace tarnwick::test

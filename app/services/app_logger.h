#pragma once

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace tarnwick {

enum class LogLevel { Debug, Info, Warn, Error };

// The application's one log writer: one file per program kind in "Logs/" of the shared container.
//
// A line is "[<UTC time with milliseconds>] [<LEVEL>] <message>\n". DEBUG lines are dropped, the user's home folder
// is written as "~" and credentials are masked. Lines are formatted on the caller's thread and written in call order
// by one background writer, so a log call does not wait for the disk; flush() waits for everything queued before
// it. An "ERROR" line is the exception: its call returns once it is on disk. The shared logger also flushes when the
// application is about to quit and when the process exits.
class AppLogger {
public:
    // Which program this process is; main() says so before the first log call.
    enum class Program { Application, Helper };

    // Where and how a logger writes; setupForThisProcess() gives the one the shared logger uses.
    struct Setup {
        QString logFolder; // holds the current file and its earlier generation
        QString baseName; // "Tarnwick", "Tarnwick-Helper" or "Tarnwick-Headless"
        QString fallbackFile; // used when the folder or the file cannot be used
        QString userHomePath; // written as "~" in every line
        bool forPreviews = false; // no file at all: lines go to standard output
        QString previewFile;
    };

    static constexpr auto queueLabel = "com.quorvane.Tarnwick.AppLogger";

    static void setProgramIdentity(Program program);
    static Program programIdentity();

    // Chooses the file from the program identity, the "--run-backup" argument and isHeadlessMode, and the folder
    // from the container, else the user's application-support folder, else the private temporary folder.
    static Setup setupForThisProcess();

    // The process-wide logger, built on first use and never released.
    static AppLogger& shared();
    static void log(const QString& message, LogLevel level);
    // Whether lines of `level` reach the log: a caller whose message is costly to build (a line per file of a large
    // walk) asks first.
    static bool writes(LogLevel level) { return level != LogLevel::Debug; }

    static QString levelText(LogLevel level);
    static QString formatLine(const QDateTime& time, const QString& level, const QString& message);

    explicit AppLogger(Setup setup);
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    // Queues one line; `level` is written as given and only "DEBUG" is dropped.
    void write(const QString& message, const QString& level);
    // Returns once every line queued before it is on disk. Never call it from the writer itself.
    void flush();

    // The log file in use (the settings screens reveal it).
    QString fileURL() const { return m_fileURL; }

private:
    struct Job {
        QByteArray bytes;
        std::promise<void>* flushed = nullptr;
    };

    void openLogFile();
    bool openForAppend(const QString& path, QString* error);
    void run();
    void writeBytes(const QByteArray& bytes);

    Setup m_setup;
    QString m_fileURL;
    int m_fd = -1;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_writer;
};

} // namespace tarnwick

#pragma once

#include "core/serial_queue.h"

#include <QDateTime>
#include <QString>

namespace tarnwick::helper {

// The scheduler helper's own log writer, apart from the application's: "Tarnwick-Helper.log" in "Logs/" of the
// shared container, the previous run's file kept as "Tarnwick-Helper.old.log".
//
// A line is "[<UTC time with milliseconds>Z] [<level>] <message>\n", the message as given. "DEBUG" lines are dropped;
// any other level text is written as it is. Lines are formatted on the caller's thread and written in call order on
// one background queue, each synchronised to disk, so a caller never waits for the disk and a line survives the
// process being killed right after it was written. When the folder or the file cannot be used the lines go to the
// fallback file in the private temporary folder, and when that fails too, to standard output.
class AppLogger {
public:
    struct Setup {
        QString logFolder;
        QString baseName; // "Tarnwick-Helper"
        QString fallbackFile;
    };

    static constexpr auto queueLabel = "com.quorvane.Tarnwick.AppLogger";
    static inline const QString debug = QStringLiteral("DEBUG");
    static inline const QString info = QStringLiteral("INFO");
    static inline const QString warn = QStringLiteral("WARN");
    static inline const QString error = QStringLiteral("ERROR");

    // The folder from the shared container, else the user's application-support folder, else the private temporary
    // folder; the fallback file "Tarnwick-Helper-Fallback.log" in the private temporary folder.
    static Setup setupForThisProcess();

    // The process-wide writer, built on first use and never released.
    static AppLogger& shared();
    static void log(const QString& message, const QString& level);
    // An ERROR line through the shared writer; the shape an ExceptionBarrier wants.
    static void logError(const QString& message);

    static QString formatLine(const QDateTime& time, const QString& level, const QString& message);

    explicit AppLogger(Setup setup);
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void write(const QString& message, const QString& level);
    // Returns once every line queued before it is on disk.
    void waitUntilWritten();

    // The file written to: the regular one or the fallback.
    const QString& fileURL() const { return m_fileURL; }
    bool hasFile() const { return m_fd >= 0; }

private:
    void open();
    int openForAppend(const QString& path, QString* error) const;
    void writeLine(const QByteArray& line);

    Setup m_setup;
    QString m_fileURL;
    int m_fd = -1;
    // Last, so that the queued lines are written before the file closes.
    SerialQueue m_queue;
};

} // namespace tarnwick::helper

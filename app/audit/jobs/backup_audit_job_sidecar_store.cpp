/*
 * Keeps an audit job's state on disk in its directory as one job.json snapshot plus append-only
 * line journals: discovered files, completed IDs, failed files, finished folders and frozen
 * revision rows. Every append goes through appendBytes, which reopens the file with O_APPEND and
 * first ends a line a crash left unterminated. Readers split on line feeds and drop lines that do
 * not decode, so a crash costs at most one record. saveJobState replaces job.json by a synced
 * temporary file and a rename. loadJobState overlays journal counts onto the snapshot.
 * migrateLegacyJobState moves the inline lists of old snapshots into the journals.
 */
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"

#include "app/audit/audit_report_wording.h"
#include "app/audit/records/audit_json.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/file_system_error.h"
#include "core/scheduler/audit_job_folder.h"
#include "core/write_fully.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// Guards writeObserver. notifyWrite copies the observer under the lock and calls it after the lock
// is released, so an observer may replace itself without deadlocking.
std::mutex observerMutex;
BackupAuditJobSidecarStore::WriteObserver writeObserver;

// The whole line as UTF-8, or none when it is not valid UTF-8 (a line cut inside a character).
std::optional<QString> utf8Line(const QByteArray& line)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(line);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Only Error is turned into nullopt. Other exceptions reach the caller.
template <typename Record> std::optional<Record> decodeLine(const QByteArray& line)
{
    try {
        return Record::fromJson(AuditJson::parseObject(line));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// One compact JSON object a line.
template <typename Record> QByteArray jsonLines(const QList<Record>& records)
{
    QByteArray bytes;
    for (const Record& record : records)
        bytes += AuditJson::compact(record.toJson()) + '\n';
    return bytes;
}

// Reads the byte at size - 1. For example, a 10-byte file is checked at offset 9. A failed read
// counts as a line feed, so no separator is added.
bool lastByteIsLineFeed(int fd, off_t size)
{
    char last = '\n';
    return ::pread(fd, &last, 1, size - 1) != 1 || last == '\n';
}

} // namespace

QString BackupAuditJobSidecarStore::fileIn(const QString& jobDirectory, const QString& name)
{
    return jobDirectory + u'/' + name;
}

bool BackupAuditJobSidecarStore::isResumable(BackupAuditJobPhase phase)
{
    return AuditJobFolder::isResumablePhase(rawValue(phase));
}

void BackupAuditJobSidecarStore::setWriteObserverForTesting(WriteObserver observer)
{
    std::lock_guard guard(observerMutex);
    writeObserver = std::move(observer);
}

void BackupAuditJobSidecarStore::notifyWrite(const QString& fileURL)
{
    WriteObserver observer;
    {
        std::lock_guard guard(observerMutex);
        observer = writeObserver;
    }
    if (observer)
        observer(fileURL);
}

// Returns an empty list when the file is missing or unreadable. Lines are split on LF, and empty
// lines are dropped. An LF right after CR does not end a line, so "a\r\nb\n" gives the single line
// "a\r\nb". A final fragment without a line feed is still returned, so decoding decides whether it
// survives.
QList<QByteArray> BackupAuditJobSidecarStore::readLines(const QString& fileURL)
{
    QFile file(fileURL);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray contents = file.readAll();
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype index = 0; index < contents.size(); ++index) {
        if (contents.at(index) != '\n' || (index > 0 && contents.at(index - 1) == '\r'))
            continue;
        if (index > start)
            lines.append(contents.mid(start, index - start));
        start = index + 1;
    }
    if (start < contents.size())
        lines.append(contents.mid(start));
    return lines;
}

// Each call opens, writes and closes the file, and creates it with mode 0600. The write error's
// errno is captured before close can change it. A close error is reported only when the write
// succeeded. The observer hears only of successful appends.
void BackupAuditJobSidecarStore::appendBytes(const QByteArray& bytes, const QString& fileURL)
{
    const QByteArray path = QFile::encodeName(fileURL);
    // Read access too: the last byte tells whether a crash cut the last line short.
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("open"), fileURL);
    struct stat info { };
    QByteArray toWrite = bytes;
    bool ok = ::fstat(fd, &info) == 0;
    // A line cut short by a crash is ended first, so it cannot swallow the new record.
    if (ok && info.st_size > 0 && !lastByteIsLineFeed(fd, info.st_size))
        toWrite.prepend('\n');
    ok = ok && writeFully(fd, toWrite);
    std::optional<FileSystemError> failure;
    if (!ok)
        failure = FileSystemError::fromErrno(QStringLiteral("append to"), fileURL);
    if (::close(fd) != 0 && !failure)
        failure = FileSystemError::fromErrno(QStringLiteral("close"), fileURL);
    if (failure)
        throw *failure;
    notifyWrite(fileURL);
}

// An empty list writes nothing and does not create the file.
template <typename Record>
void BackupAuditJobSidecarStore::appendRecords(const QList<Record>& records, const QString& fileURL)
{
    if (!records.isEmpty())
        appendBytes(jsonLines(records), fileURL);
}

// Writes the text as given. Callers supply the line feed themselves, as migrateLegacyJobState
// does.
void BackupAuditJobSidecarStore::appendLine(const QString& text, const QString& fileURL)
{
    appendBytes(text.toUtf8(), fileURL);
}

void BackupAuditJobSidecarStore::appendDiscoveredFile(const BackupAuditDiscoveredFile& file, const QString& fileURL)
{
    appendBytes(AuditJson::compact(file.toJson()) + '\n', fileURL);
}

void BackupAuditJobSidecarStore::appendFailedFile(const BackupAuditFailedFileRecord& record, const QString& fileURL)
{
    appendBytes(AuditJson::compact(record.toJson()) + '\n', fileURL);
}

void BackupAuditJobSidecarStore::appendFrozenRows(
    const QList<BackupAuditFrozenRevisionRow>& rows, const QString& fileURL)
{
    appendRecords(rows, fileURL);
}

void BackupAuditJobSidecarStore::appendDiscoveredFiles(
    const QList<BackupAuditDiscoveredFile>& files, const QString& fileURL)
{
    appendRecords(files, fileURL);
}

void BackupAuditJobSidecarStore::appendFailedFiles(
    const QList<BackupAuditFailedFileRecord>& records, const QString& fileURL)
{
    appendRecords(records, fileURL);
}

// All IDs go out in one appendBytes call, each followed by a line feed.
void BackupAuditJobSidecarStore::appendLines(const QStringList& ids, const QString& fileURL)
{
    if (ids.isEmpty())
        return;
    QByteArray bytes;
    for (const QString& id : ids)
        bytes += id.toUtf8() + '\n';
    appendBytes(bytes, fileURL);
}

// A set, so a file discovered twice counts once.
QSet<QString> BackupAuditJobSidecarStore::readDiscoveredFileIDs(const QString& jobDirectory)
{
    QSet<QString> ids;
    for (const QByteArray& line : readLines(fileIn(jobDirectory, discoveredFilesName))) {
        if (const std::optional<BackupAuditDiscoveredFile> file = decodeLine<BackupAuditDiscoveredFile>(line))
            ids.insert(file->remoteFileID);
    }
    return ids;
}

// Lines that are not valid UTF-8 are dropped, which drops a line cut inside a character.
QSet<QString> BackupAuditJobSidecarStore::readCompletedFileIDs(const QString& jobDirectory)
{
    QSet<QString> ids;
    ids.reserve(1024);
    for (const QByteArray& line : readLines(fileIn(jobDirectory, completedFilesName))) {
        if (const std::optional<QString> id = utf8Line(line))
            ids.insert(*id);
    }
    return ids;
}

// Counts every nonempty line, including ones that would not decode.
int BackupAuditJobSidecarStore::failedFileLineCount(const QString& jobDirectory)
{
    return static_cast<int>(readLines(fileIn(jobDirectory, failedFilesName)).size());
}

QList<BackupAuditFrozenRevisionRow> BackupAuditJobSidecarStore::readFrozenRows(const QString& fileURL)
{
    QList<BackupAuditFrozenRevisionRow> rows;
    for (const QByteArray& line : readLines(fileURL)) {
        if (std::optional<BackupAuditFrozenRevisionRow> row = decodeLine<BackupAuditFrozenRevisionRow>(line))
            rows.append(std::move(*row));
    }
    return rows;
}

QSet<QString> BackupAuditJobSidecarStore::readFrozenRevisionKeys(const QString& fileURL)
{
    QSet<QString> keys;
    for (const QByteArray& line : readLines(fileURL)) {
        if (const std::optional<BackupAuditFrozenRevisionRow> row = decodeLine<BackupAuditFrozenRevisionRow>(line))
            keys.insert(row->revisionKey());
    }
    return keys;
}

// The whole file is decoded as one record. A missing or undecodable file gives nullopt.
std::optional<BackupAuditJobState> BackupAuditJobSidecarStore::readJobState(const QString& jobDirectory)
{
    QFile file(fileIn(jobDirectory, jobFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeLine<BackupAuditJobState>(file.readAll());
}

// Snapshots older than storage version 2 keep their inline lists and are returned untouched.
// Journal counts replace the saved ones only when nonzero, so a missing or empty journal keeps the
// snapshot's count. For example, a snapshot with 40 completed files and a journal with 42 distinct
// IDs loads as 42.
std::optional<BackupAuditJobState> BackupAuditJobSidecarStore::loadJobState(const QString& jobDirectory)
{
    std::optional<BackupAuditJobState> state = readJobState(jobDirectory);
    if (!state || state->storageVersion < 2)
        return state;
    if (const qsizetype discovered = readDiscoveredFileIDs(jobDirectory).size(); discovered != 0)
        state->discoveredFileCount = static_cast<int>(discovered);
    if (const int failed = failedFileLineCount(jobDirectory); failed > 0)
        state->failedFileCount = failed;
    if (const qsizetype completed = readCompletedFileIDs(jobDirectory).size(); completed != 0)
        state->completedRevisionFileCount = static_cast<int>(completed);
    return state;
}

// Stamps lastCheckpointAt on a copy. For the journal layout it also drops the inline lists, which
// the journals hold. Failures are silent: the function returns without throwing, and any leftover
// temporary file is removed.
void BackupAuditJobSidecarStore::saveJobState(const BackupAuditJobState& state, const QString& jobDirectory)
{
    BackupAuditJobState copy = state;
    copy.lastCheckpointAt = Clock::shared().now();
    if (!copy.usesLegacyLayout()) {
        copy.discoveredFiles.clear();
        copy.completedFileIDs.clear();
        copy.pendingFileIDs.clear();
        copy.failedFileIDs.reset();
    }
    const QByteArray bytes = AuditJson::compact(copy.toJson());
    const QString temporary = fileIn(jobDirectory, jobTemporaryFileName);
    const QString target = fileIn(jobDirectory, jobFileName);
    const QByteArray temporaryPath = QFile::encodeName(temporary);

    // Written whole and synced before the rename, so "job.json" is always either the old state or the new one.
    const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool ok = writeFully(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporaryPath.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temporaryPath.constData());
        return;
    }
    // Syncing the directory makes the rename itself durable.
    const int directory = ::open(QFile::encodeName(jobDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    notifyWrite(target);
}

std::optional<BackupAuditJobSidecarStore::Job> BackupAuditJobSidecarStore::inProgressJob(
    const BackupAuditReportStore& store)
{
    return inProgressJob(store.inProgressDirectoryURL());
}

// Picks the resumable job whose lastCheckpointAt, or startedAt when absent, is latest. Entries
// come unsorted, and on a tie the one seen first is kept.
std::optional<BackupAuditJobSidecarStore::Job> BackupAuditJobSidecarStore::inProgressJob(
    const QString& inProgressDirectory)
{
    const QFileInfoList entries
        = QDir(inProgressDirectory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::optional<Job> newest;
    for (const QFileInfo& entry : entries) {
        const QString directory = entry.absoluteFilePath();
        std::optional<BackupAuditJobState> state = readJobState(directory);
        if (!state || !isResumable(state->phase))
            continue;
        const QDateTime reference = state->lastCheckpointAt.value_or(state->startedAt);
        if (newest && !(reference > newest->state.lastCheckpointAt.value_or(newest->state.startedAt)))
            continue;
        newest = Job { directory, std::move(*state) };
    }
    return newest;
}

// Looks only at the newest resumable job. If that job is not paused, the result is none, even when
// an older paused job exists. For example, with olderThanDays 7, a paused job last checkpointed
// eight days ago is returned.
std::optional<BackupAuditJobSidecarStore::Job> BackupAuditJobSidecarStore::stalePausedJob(
    int olderThanDays, const BackupAuditReportStore& store)
{
    std::optional<Job> job = inProgressJob(store);
    if (!job || job->state.phase != BackupAuditJobPhase::paused)
        return std::nullopt;
    // An invalid cutoff date gives nullopt rather than a comparison against it.
    const QDateTime cutoff = Clock::shared().now().toLocalTime().addDays(-olderThanDays);
    if (!cutoff.isValid())
        return std::nullopt;
    const QDateTime reference = job->state.lastCheckpointAt.value_or(job->state.startedAt);
    return reference < cutoff ? job : std::nullopt;
}

// The revision phases publish completed/discovered counts, with the denominator clamped to 1.
// Every other phase clears revision progress and publishes a phase text. That text is empty for
// phases other than discovering and paused.
void BackupAuditJobSidecarStore::publishGenerationProgress(const BackupAuditJobState& state)
{
    const int discovered = state.discoveredCount();
    switch (state.phase) {
    case BackupAuditJobPhase::fetchingRevisions:
    case BackupAuditJobPhase::assembling:
        AuditReportSettings::recordRevisionProgress(
            state.completedCount(), std::max(discovered, 1), state.lastProgressAt);
        AuditReportSettings::postGenerationChanged();
        return;
    default:
        break;
    }
    std::optional<QString> text;
    if (state.phase == BackupAuditJobPhase::discoveringFiles)
        text = AuditReportWording::discoveringFilesText(state.completedFolderIDs.size(), discovered);
    else if (state.phase == BackupAuditJobPhase::paused)
        text = AuditReportWording::pausedText();
    AuditReportSettings::clearRevisionProgress();
    AuditReportSettings::setGenerationPhase(text);
    AuditReportSettings::setGenerationLastProgressAt(state.lastProgressAt);
    AuditReportSettings::postGenerationChanged();
}

// Does nothing for storage version 2 and above. Otherwise it copies the inline lists into the
// journals, keeps each counter at the larger of its saved value and its list size, clears the
// lists and saves the snapshot at the current version.
void BackupAuditJobSidecarStore::migrateLegacyJobState(BackupAuditJobState& state, const QString& jobDirectory)
{
    if (state.storageVersion > 1)
        return;
    // A line that cannot be written is skipped; the counters below still keep the totals.
    const auto tryAppend = [](const std::function<void()>& append) {
        try {
            append();
        } catch (const Error&) {
        }
    };
    for (const BackupAuditDiscoveredFile& file : std::as_const(state.discoveredFiles))
        tryAppend([&] { appendDiscoveredFile(file, fileIn(jobDirectory, discoveredFilesName)); });
    for (const QString& id : std::as_const(state.completedFileIDs))
        tryAppend([&] { appendLine(id + u'\n', fileIn(jobDirectory, completedFilesName)); });
    if (state.failedFileIDs) {
        for (const QString& id : std::as_const(*state.failedFileIDs)) {
            const BackupAuditFailedFileRecord record { id, migratedFailureDescription, Clock::shared().now() };
            tryAppend([&] { appendFailedFile(record, fileIn(jobDirectory, failedFilesName)); });
        }
    }
    for (const QString& id : std::as_const(state.completedFolderIDs))
        tryAppend([&] { appendLine(id + u'\n', fileIn(jobDirectory, foldersDoneName)); });

    // Taking the maximum means migration never lowers a counter, even when some journal lines
    // failed to write.
    state.discoveredFileCount = std::max(state.discoveredFileCount, static_cast<int>(state.discoveredFiles.size()));
    state.completedRevisionFileCount
        = std::max(state.completedRevisionFileCount, static_cast<int>(state.completedFileIDs.size()));
    state.failedFileCount
        = std::max(state.failedFileCount, state.failedFileIDs ? static_cast<int>(state.failedFileIDs->size()) : 0);
    state.discoveredFiles.clear();
    state.completedFileIDs.clear();
    state.pendingFileIDs.clear();
    state.failedFileIDs.reset();
    state.storageVersion = BackupAuditJobState::currentStorageVersion;
    saveJobState(state, jobDirectory);
}

} // namespace tarnwick

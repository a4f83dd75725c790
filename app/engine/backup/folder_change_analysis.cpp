/*
 * Counts, without uploading anything, which regular files under a folder would need uploading.
 * analyse opens the canonical root and hands it to Walk, which recurses through directory
 * descriptors with openat and gathers candidate files into batches. Each batch goes to a
 * std::async task that looks up its mapping rows and applies isChanged. Only a few batches stay in
 * flight: older results are folded into the summary as newer ones start, and finish drains the
 * rest. analyseFolderForChanges runs analyse on a worker thread, with the shared mapping store as
 * its lookup.
 */
#include "app/engine/backup/folder_change_analysis.h"

#include "app/engine/backup/local_entry_name.h"
#include "app/mapping/file_mapping_store.h"
#include "core/local_file_stat.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <QSet>

#include <deque>
#include <future>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace tarnwick {

namespace {

// One regular file awaiting its row lookup; its path is canonical because the walk joins plain
// names onto a canonical root.
struct Candidate {
    QString canonicalPath;
    qint64 size = 0;
    std::optional<QDateTime> mtime;
};

class Walk {
public:
    // Patterns are case-folded once so each entry costs one set lookup; the held references must
    // outlive the Walk, which lives on analyse's stack.
    Walk(const FolderChangeAnalysis::Inputs& inputs, const FolderChangeAnalysis::MappingLookup& lookup,
        const std::function<void(qint64)>& progress)
        : m_inputs(inputs)
        , m_lookup(lookup)
        , m_progress(progress)
    {
        for (const QString& pattern : inputs.ignorePatterns)
            m_ignored.insert(pattern.toCaseFolded());
        m_batch.reserve(FolderChangeAnalysis::batchSize);
    }

    // Walks the folder open at `fd` (taken over and closed), whose canonical path is `path`.
    void walk(int fd, const QString& path)
    {
        DIR* dir = fdopendir(fd);
        if (!dir) {
            ::close(fd);
            ++m_summary.unreadableCount;
            return;
        }
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            // Hidden names, including "." and "..", are dropped before counting, so they never
            // advance the progress counter.
            if (name[0] == '.')
                continue;
            ++m_enumerated;
            const std::optional<QString> fileName = LocalEntryName::decoded(name);
            // Only a name that decodes can match a pattern; a lossy name falls through to the
            // branch below.
            const bool ignored = fileName && !m_ignored.isEmpty() && m_ignored.contains(fileName->toCaseFolded());
            if (ignored)
                continue;
            const std::optional<LocalFileStat> info = LocalFileStat::ofEntryAt(dirfd(dir), name);
            if (!info) {
                ++m_summary.unreadableCount;
                continue;
            }
            if (!fileName) {
                // The run reports it, a folder once for its whole subtree, and no row is read under a lossy path.
                if (info->isDirectory() || info->isRegularFile())
                    ++m_summary.workCount;
                continue;
            }
            const QString childPath = path + QLatin1Char('/') + *fileName;
            if (info->isDirectory()) {
                // O_NOFOLLOW makes openat fail on a symbolic link, so the walk cannot leave the
                // tree through one; that failure counts as unreadable.
                const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) {
                    ++m_summary.unreadableCount;
                    continue;
                }
                walk(child, childPath);
                continue;
            }
            // Anything neither a folder nor a regular file is dropped without being counted.
            if (!info->isRegularFile())
                continue;
            ++m_summary.regularFileCount;
            m_batch.push_back({ childPath, info->size, info->modified() });
            // A full batch of 500 goes off for lookup at once, so the candidates held in memory
            // stay bounded while the walk goes on.
            if (int(m_batch.size()) == FolderChangeAnalysis::batchSize)
                evaluateBatch();
            // Fires on every 50th non-hidden entry, ignored ones included, and reports only work
            // already folded in from finished batches, so it lags the walk.
            if (m_progress && m_enumerated % FolderChangeAnalysis::progressInterval == 0)
                m_progress(m_summary.workCount);
        }
        closedir(dir);
    }

    // Call once after walk: it sends the last partial batch, waits for every pending future in
    // order and makes the final progress call, so the returned counts are complete.
    FolderChangeAnalysis finish()
    {
        evaluateBatch();
        while (!m_pending.empty())
            addOldest();
        if (m_progress)
            m_progress(m_summary.workCount);
        return m_summary;
    }

private:
    struct BatchWork {
        qint64 count = 0;
        qint64 bytes = 0;
    };
    // Listing the folder and reading the rows take about as long as each other, so they overlap: the walk goes on
    // while a few batches are looked up and compared on threads of their own.
    static constexpr size_t batchesInFlight = 3;

    // The batch is moved into the task; the task holds only pointers to inputs and lookup, which
    // stay valid because finish waits for every task before analyse returns.
    void evaluateBatch()
    {
        if (m_batch.empty())
            return;
        m_pending.push_back(
            std::async(std::launch::async, [inputs = &m_inputs, lookup = &m_lookup, batch = std::move(m_batch)] {
                return compare(batch, *inputs, *lookup);
            }));
        // Reset and reserve again, since a moved-from vector's contents are unspecified.
        m_batch = {};
        m_batch.reserve(FolderChangeAnalysis::batchSize);
        // Once a fourth task is queued, the walk blocks on the oldest, which leaves three in
        // flight between batches.
        if (m_pending.size() > batchesInFlight)
            addOldest();
    }

    // Runs on an async thread: one lookup call for the whole batch, then each candidate without a
    // row, or whose row differs, adds one item and its size in bytes.
    static BatchWork compare(const std::vector<Candidate>& batch, const FolderChangeAnalysis::Inputs& inputs,
        const FolderChangeAnalysis::MappingLookup& lookup)
    {
        QStringList paths;
        paths.reserve(qsizetype(batch.size()));
        for (const Candidate& candidate : batch)
            paths.append(candidate.canonicalPath);
        const QHash<QString, FileMapping> rows = lookup(paths, inputs.relativeTo, inputs.rootID);
        BatchWork work;
        for (const Candidate& candidate : batch) {
            const auto found = rows.constFind(candidate.canonicalPath);
            const FileMapping* row = found == rows.constEnd() ? nullptr : &*found;
            if (FolderChangeAnalysis::isChanged(row, candidate.size, candidate.mtime, inputs)) {
                ++work.count;
                work.bytes += candidate.size;
            }
        }
        return work;
    }

    void addOldest()
    {
        // Drained oldest first, so get() waits on the task most likely finished; an exception
        // thrown inside a lookup is rethrown here.
        std::future<BatchWork> oldest = std::move(m_pending.front());
        m_pending.pop_front();
        const BatchWork work = oldest.get();
        m_summary.workCount += work.count;
        m_summary.workBytes += work.bytes;
    }

    const FolderChangeAnalysis::Inputs& m_inputs;
    const FolderChangeAnalysis::MappingLookup& m_lookup;
    const std::function<void(qint64)>& m_progress;
    QSet<QString> m_ignored;
    std::vector<Candidate> m_batch;
    std::deque<std::future<BatchWork>> m_pending;
    FolderChangeAnalysis m_summary;
    qint64 m_enumerated = 0;
};

} // namespace

// Matched whole against case-folded names, so "DerivedData" on disk matches "deriveddata".
QStringList FolderChangeAnalysis::defaultIgnorePatterns()
{
    return { QStringLiteral("node_modules"), QStringLiteral(".git"), QStringLiteral(".build"),
        QStringLiteral("deriveddata"), QStringLiteral(".gradle"), QStringLiteral(".ds_store") };
}

// No row means the file was never backed up. A row naming another provider is work only when
// providerKey is set; a row without a provider id goes on to the size, time and encryption
// comparison.
bool FolderChangeAnalysis::isChanged(
    const FileMapping* row, qint64 size, const std::optional<QDateTime>& mtime, const Inputs& inputs)
{
    if (!row)
        return true;
    if (!inputs.providerKey.isEmpty() && row->providerID && *row->providerID != inputs.providerKey)
        return true;
    return !row->isUnchanged(size, mtime, inputs.isEncrypted);
}

FolderChangeAnalysis FolderChangeAnalysis::analyse(const QString& folderPath, const Inputs& inputs,
    const MappingLookup& lookup, const std::function<void(qint64)>& progress)
{
    const QString root = FileMappingStore::canonicalPath(folderPath);
    // The root is canonicalised once; if it cannot be opened, the result is one unreadable entry
    // and no progress call.
    const int fd = ::open(root.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FolderChangeAnalysis unreadable;
        unreadable.unreadableCount = 1;
        return unreadable;
    }
    Walk walk(inputs, lookup, progress);
    // The folder's own path is canonical, and every name below it is a plain component, so joined paths stay
    // canonical without asking the path cache for each file.
    walk.walk(fd, root == QLatin1String("/") ? QString() : root);
    return walk.finish();
}

QCoro::Task<FolderChangeAnalysis> FolderChangeAnalysis::analyseFolderForChanges(QString folderPath,
    QStringList ignoredPatterns, QString canonicalFolderPath, std::optional<QString> rootID,
    std::optional<QString> providerKey, bool expectEncrypted)
{
    // Inputs and lookup are copied into the worker lambda, so the walk's references point at those
    // copies and not at this coroutine's locals.
    Inputs inputs;
    inputs.ignorePatterns = std::move(ignoredPatterns);
    inputs.relativeTo = std::move(canonicalFolderPath);
    inputs.rootID = std::move(rootID);
    inputs.providerKey = providerKey.value_or(QString());
    inputs.isEncrypted = expectEncrypted;
    const MappingLookup lookup
        = [](const QStringList& paths, const std::optional<QString>& relativeTo, const std::optional<QString>& root) {
              // Each batch task calls this, so it is called from several threads at once.
              return FileMappingStore::shared().mappings(paths, relativeTo, root);
          };
    // QtConcurrent moves the blocking walk off the calling thread; co_await resumes this coroutine
    // when the future finishes.
    const QFuture<FolderChangeAnalysis> analysing
        = QtConcurrent::run([folderPath, inputs, lookup] { return analyse(folderPath, inputs, lookup); });
    co_return co_await analysing;
}

} // namespace tarnwick

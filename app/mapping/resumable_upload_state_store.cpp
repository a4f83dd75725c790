#include "app/mapping/resumable_upload_state_store.h"

#include "app/mapping/resumable_upload_state_snapshot.h"
#include "app/services/app_logger.h"
#include "app/services/run_environment.h"
#include "core/clock.h"
#include "core/decoding_error.h"
#include "core/error.h"
#include "core/platform/container_paths.h"
#include "core/sleeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tarnwick {

ResumableUploadStateStore& ResumableUploadStateStore::shared()
{
    static ResumableUploadStateStore* store = new ResumableUploadStateStore(isRunningForPreviews());
    return *store;
}

ResumableUploadStateStore::ResumableUploadStateStore(bool isPreview, std::chrono::milliseconds saveDelay)
    : m_fileURL(chooseFolder(isPreview) + QStringLiteral("/uploads.json"))
    , m_saveDelay(saveDelay)
{
    setObjectName(QString::fromLatin1(queueLabel));
    m_flushThread.setObjectName(QString::fromLatin1(queueLabel));
    m_flushContext = std::make_unique<QObject>();
    m_flushContext->moveToThread(&m_flushThread);
    m_flushThread.start();
    if (!isPreview) {
        load();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The quit handler runs on the quitting thread and blocks it until the file is written.
            connect(
                app, &QCoreApplication::aboutToQuit, this, [this] { flushNow(); }, Qt::DirectConnection);
        }
        UploadStateDocumentOwner::registerOwner(m_fileURL, this);
    }
}

ResumableUploadStateStore::~ResumableUploadStateStore()
{
    UploadStateDocumentOwner::unregisterOwner(this);
    bool pending = false;
    {
        std::lock_guard lock(m_timerMutex);
        m_stopping = true;
        pending = m_saveDeadline.has_value();
        m_saveDeadline.reset();
    }
    // A waiting flush loop wakes, sees the stop and ends the thread itself, so that its coroutine is finished;
    // without one the thread is ended at once. (Once the thread has ended, this call is never run.)
    m_stop.cancel();
    QMetaObject::invokeMethod(
        m_flushContext.get(),
        [this] {
            if (!m_flushLoopRunning)
                m_flushThread.quit();
        },
        Qt::QueuedConnection);
    m_flushThread.wait();
    if (pending)
        persist();
}

QString ResumableUploadStateStore::chooseFolder(bool isPreview)
{
    QString folder;
    if (isPreview) {
        folder = ContainerPaths::privateTempDirectory() + QStringLiteral("/Tarnwick_Previews");
    } else if (const std::optional<QString> container = ContainerPaths::appGroupContainer()) {
        folder = *container;
    } else if (const std::optional<QString> support = ContainerPaths::userApplicationSupport()) {
        folder = *support;
    } else {
        folder = ContainerPaths::privateTempDirectory() + QStringLiteral("/Tarnwick");
    }
    // A folder that cannot be made shows up as a failed write.
    ContainerPaths::ensurePrivateDirectory(folder);
    return folder;
}

void ResumableUploadStateStore::load()
{
    QFile file(m_fileURL);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QStringList skipped;
    std::optional<ResumableUploadStateSnapshot> snapshot
        = ResumableUploadStateSnapshot::decode(file.readAll(), &skipped);
    if (!snapshot)
        return;
    // One unreadable entry costs only itself.
    for (const QString& key : std::as_const(skipped)) {
        AppLogger::log(QStringLiteral("[ResumableUploadStateStore] Skipped unreadable upload state for %1").arg(key),
            LogLevel::Warn);
    }
    std::lock_guard lock(m_storeMutex);
    m_store = std::move(snapshot->uploads);
}

std::optional<ResumableUploadStateStore::UploadState> ResumableUploadStateStore::state(const QString& key)
{
    std::lock_guard lock(m_storeMutex);
    const auto found = m_store.constFind(key);
    if (found == m_store.cend())
        return std::nullopt;
    return found.value();
}

void ResumableUploadStateStore::save(const UploadState& state)
{
    std::lock_guard lock(m_storeMutex);
    m_store.insert(state.filePath, state);
    scheduleSave();
}

void ResumableUploadStateStore::removeState(const QString& key)
{
    std::lock_guard lock(m_storeMutex);
    m_store.remove(key);
    scheduleSave();
}

void ResumableUploadStateStore::removeStates(const QStringList& keys)
{
    std::lock_guard lock(m_storeMutex);
    for (const QString& key : keys)
        m_store.remove(key);
    scheduleSave();
}

QHash<QString, ResumableUploadStateStore::UploadState> ResumableUploadStateStore::allStates()
{
    std::lock_guard lock(m_storeMutex);
    return m_store;
}

void ResumableUploadStateStore::sync(const std::function<void()>& fn)
{
    std::lock_guard lock(m_storeMutex);
    fn();
}

void ResumableUploadStateStore::scheduleSave()
{
    {
        std::lock_guard lock(m_timerMutex);
        // The first unwritten change sets the deadline; later ones ride along instead of postponing it.
        if (m_saveDeadline || m_stopping)
            return;
        m_saveDeadline = Clock::shared().now().addMSecs(m_saveDelay.count());
    }
    QMetaObject::invokeMethod(
        m_flushContext.get(), [this] { startFlushLoop(); }, Qt::QueuedConnection);
}

void ResumableUploadStateStore::startFlushLoop()
{
    if (m_flushLoopRunning)
        return;
    m_flushLoopRunning = true;
    // Not awaited: the loop ends by itself once nothing is pending, and clears the flag.
    flushWhenDue();
}

QCoro::Task<void> ResumableUploadStateStore::flushWhenDue()
{
    try {
        for (;;) {
            std::optional<QDateTime> deadline;
            {
                std::lock_guard lock(m_timerMutex);
                if (m_stopping || !m_saveDeadline)
                    break;
                deadline = m_saveDeadline;
            }
            const qint64 remaining = Clock::shared().now().msecsTo(*deadline);
            // More than one delay ahead means the wall clock was set back: write now rather than wait for it.
            if (remaining > 0 && remaining <= m_saveDelay.count()) {
                auto wait = Sleeper::shared().sleepCancellable(std::chrono::milliseconds(remaining), m_stop);
                co_await std::move(wait);
                continue;
            }
            {
                std::lock_guard lock(m_timerMutex);
                // A flush or a quit may have taken the deadline while this loop waited.
                if (m_saveDeadline != deadline)
                    continue;
                m_saveDeadline.reset();
            }
            persist();
        }
    } catch (...) {
        AppLogger::log(
            QStringLiteral("[ResumableUploadStateStore] The delayed write failed: ") + describeCurrentException(),
            LogLevel::Error);
    }
    m_flushLoopRunning = false;
    bool stopping = false;
    {
        std::lock_guard lock(m_timerMutex);
        stopping = m_stopping;
    }
    if (stopping)
        m_flushThread.quit();
}

void ResumableUploadStateStore::waitForFlushThreadForTesting()
{
    QMetaObject::invokeMethod(
        m_flushContext.get(), [] {}, Qt::BlockingQueuedConnection);
}

void ResumableUploadStateStore::flushNow()
{
    {
        std::lock_guard lock(m_timerMutex);
        m_saveDeadline.reset();
    }
    persist();
}

bool ResumableUploadStateStore::persist()
{
    std::lock_guard writeLock(m_writeMutex);
    ResumableUploadStateSnapshot snapshot;
    {
        std::lock_guard lock(m_storeMutex);
        snapshot.uploads = m_store;
    }
    snapshot.timestamp = Clock::shared().now();
    QSaveFile file(m_fileURL);
    if (!file.open(QIODevice::WriteOnly) || file.write(snapshot.encode()) < 0 || !file.commit()) {
        AppLogger::log(
            QStringLiteral("[ResumableUploadStateStore] Failed to persist: ") + file.errorString(), LogLevel::Error);
        return false;
    }
    return true;
}

std::optional<QJsonObject> ResumableUploadStateStore::entryObject(const QString& key)
{
    const std::optional<UploadState> entry = state(key);
    if (!entry)
        return std::nullopt;
    return entry->toJson();
}

bool ResumableUploadStateStore::editEntryObject(const QString& key, const std::function<bool(QJsonObject&)>& edit)
{
    std::optional<UploadState> previous;
    std::optional<UploadState> edited;
    {
        std::lock_guard lock(m_storeMutex);
        const auto found = m_store.find(key);
        if (found == m_store.end())
            return false;
        QJsonObject object = found.value().toJson();
        if (!edit(object))
            return false;
        try {
            edited = UploadState::fromJson(object);
            previous = found.value();
            found.value() = *edited;
        } catch (const DecodingError&) {
            return false;
        }
    }
    // Written at once (outside the store lock, which persist() takes itself): the bookkeeping must survive a crash.
    {
        std::lock_guard lock(m_timerMutex);
        m_saveDeadline.reset();
    }
    if (persist())
        return true;
    std::lock_guard lock(m_storeMutex);
    // Only the edit is taken back: a save made meanwhile carries a newer offset and must stay.
    const auto current = m_store.find(key);
    if (current != m_store.end() && current.value() == *edited)
        current.value() = *previous;
    return false;
}

} // namespace tarnwick

#include "core/reports/reports_store.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/platform/container_paths.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/preview_mode.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>

namespace tarnwick {

namespace {

// The core library reports its few failures on standard output, not in the application's log.
void printLine(const QString& line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

ReportsStore& ReportsStore::shared()
{
    static ReportsStore* store = [] {
        auto* created = new ReportsStore();
        if (QCoreApplication* app = QCoreApplication::instance(); app && created->thread() != app->thread())
            created->moveToThread(app->thread());
        return created;
    }();
    return *store;
}

QString ReportsStore::defaultStoreURL()
{
    if (PreviewMode::isActive())
        return ContainerPaths::privateTempDirectory() + QStringLiteral("/reports_preview.json");
    // On Linux the container itself stands for "Library/Application Support/Tarnwick" inside it.
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    const QString folder = container
        ? *container
        : ContainerPaths::documentsDirectory() + QStringLiteral("/Library/Application Support/Tarnwick");
    return folder + QStringLiteral("/reports.json");
}

ReportsStore::ReportsStore()
    : ReportsStore(defaultStoreURL(), PreviewMode::isActive())
{
}

ReportsStore::ReportsStore(QString storeURL, bool forPreviews)
    : m_storeURL(std::move(storeURL))
    , m_forPreviews(forPreviews)
    , m_queue(queueLabel)
{
    // A folder that cannot be made shows up as a failed save later.
    ContainerPaths::ensurePrivateDirectory(QFileInfo(m_storeURL).path());
    if (m_forPreviews)
        return;
    m_queue.async([this] { load(); });
    m_observer = CrossProcessNotifier::shared().observe(
        changeNotificationName, this, [this] { m_queue.async([this] { load(); }); });
}

ReportsStore::~ReportsStore()
{
    QObject::disconnect(m_observer);
    m_queue.waitUntilIdle();
}

qsizetype ReportsStore::unviewedCount() const
{
    return std::count_if(
        m_reports.begin(), m_reports.end(), [](const BackupReport& report) { return !report.viewed(); });
}

void ReportsStore::load()
{
    // Changes whose save failed stay visible until a save writes them.
    reloadWithUnsavedChanges();
    if (pruneExpired()) {
        commit({});
        return;
    }
    publish();
}

QList<BackupReport> ReportsStore::readHistory() const
{
    QFile file(m_storeURL);
    if (!file.exists())
        return {};

    QList<BackupReport> decoded;
    QJsonParseError parseError {};
    const QJsonDocument document
        = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &parseError) : QJsonDocument();
    if (parseError.error == QJsonParseError::NoError && document.isArray()) {
        const QJsonArray entries = document.array();
        for (qsizetype index = 0; index < entries.size(); ++index) {
            // One entry this version cannot read must not cost the user the rest of the history.
            try {
                decoded.append(BackupReport::fromJson(entries.at(index)));
            } catch (const Error& error) {
                printLine(QStringLiteral("[ReportsStore] Skipped unreadable report at index %1 in %2: %3")
                              .arg(QString::number(index), m_storeURL, error.description()));
            }
        }
    }
    return decoded;
}

bool ReportsStore::pruneExpired()
{
    const qsizetype before = m_internalReports.size();
    const QDateTime cutoff = Clock::shared().now().toLocalTime().addDays(-CoreTarnwickConstants::reportRetentionDays);
    if (cutoff.isValid()) {
        m_internalReports.removeIf([&cutoff](const BackupReport& report) { return report.createdAt() < cutoff; });
    }
    if (m_internalReports.size() > maxReports)
        m_internalReports.resize(maxReports);
    return m_internalReports.size() != before;
}

bool ReportsStore::save()
{
    QJsonArray entries;
    for (const BackupReport& report : std::as_const(m_internalReports))
        entries.append(report.toJson());

    // Written to a temporary file and renamed over the old one, so a reader in either process sees a whole file.
    QSaveFile file(m_storeURL);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
        written = file.commit();
    }
    if (!written) {
        printLine(QStringLiteral("[ReportsStore] Failed to save reports to ") + m_storeURL + QStringLiteral(": ")
            + file.errorString());
        return false;
    }
    CrossProcessNotifier::shared().post(changeNotificationName);
    return true;
}

void ReportsStore::reloadWithUnsavedChanges()
{
    m_internalReports = readHistory();
    for (const Change& unsaved : std::as_const(m_unsavedChanges))
        unsaved(m_internalReports);
}

bool ReportsStore::commit(const Change& change, WhenUnsaved whenUnsaved)
{
    FileLock lock(FileLock::besideFile(m_storeURL));
    // Start from the file as the other program may have left it. Previews never read the disk; without the lock
    // (its folder cannot be used) the save below fails as well, and memory already holds the unsaved changes.
    const bool readsDisk = !m_forPreviews && lock.lock(FileLock::Mode::Wait);
    if (readsDisk)
        reloadWithUnsavedChanges();
    bool mustWrite = !m_unsavedChanges.isEmpty();
    if (change && change(m_internalReports))
        mustWrite = true;
    if (pruneExpired())
        mustWrite = true;
    bool saved = true;
    if (mustWrite) {
        saved = save();
        if (saved) {
            m_unsavedChanges.clear();
        } else if (change && whenUnsaved == WhenUnsaved::keepForNextSave) {
            m_unsavedChanges.append(change);
        } else if (change && !m_forPreviews) {
            // Undone in memory as well: what is shown is what the next start will read.
            reloadWithUnsavedChanges();
            pruneExpired();
        }
    }
    publish();
    return saved;
}

void ReportsStore::publish()
{
    QMetaObject::invokeMethod(
        this,
        [this, copy = m_internalReports] {
            Q_EMIT reportsAboutToChange();
            m_reports = copy;
            Q_EMIT reportsChanged();
        },
        Qt::QueuedConnection);
}

void ReportsStore::add(const BackupReport& report)
{
    // Written even when pruning drops the new report at once (one older than the retention).
    m_queue.sync([this, &report] {
        commit([report](QList<BackupReport>& reports) {
            reports.prepend(report);
            return true;
        });
    });
}

void ReportsStore::markAllViewed()
{
    m_queue.sync([this] {
        commit([](QList<BackupReport>& reports) {
            bool changed = false;
            for (BackupReport& report : reports) {
                if (!report.viewed()) {
                    report.setViewed(true);
                    changed = true;
                }
            }
            return changed;
        });
    });
}

void ReportsStore::setViewed(const QUuid& reportID, bool viewed)
{
    // A known report is written even when it already had the value.
    m_queue.sync([this, &reportID, viewed] {
        commit([reportID, viewed](QList<BackupReport>& reports) {
            const auto it = std::find_if(reports.begin(), reports.end(),
                [&reportID](const BackupReport& report) { return report.id() == reportID; });
            if (it == reports.end())
                return false;
            it->setViewed(viewed);
            return true;
        });
    });
}

bool ReportsStore::clearAll()
{
    bool cleared = false;
    m_queue.sync([this, &cleared] {
        cleared = commit(
            [](QList<BackupReport>& reports) {
                reports.clear();
                return true;
            },
            WhenUnsaved::drop);
    });
    return cleared;
}

QCoro::Task<void> ReportsStore::addAsync(BackupReport report)
{
    // Built before the co_await: GCC 12 mishandles closures created inside a co_await expression.
    QFuture<void> stored = QtConcurrent::run([this, report = std::move(report)] { add(report); });
    co_await stored;
}

} // namespace tarnwick

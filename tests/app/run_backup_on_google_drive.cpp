/*
 * Implements the Drive-only fixture: SetUp creates the Google account on the fake and signs it in,
 * and the helpers read the fake's app-data tree, its request counters and the audit report index.
 * backupRoots feeds remoteFiles, which walks each root recursively, and remoteListing and
 * remoteContent both build on remoteFiles, so each call asks the fake for the tree again.
 * backUpAndRunAuditReport chains a folder selection, a backup, the audit settings and an audit
 * run, giving -1 when the backup exits non-zero or the audit does not end in time.
 */
#include "run_backup_on_google_drive.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace tarnwick::test {

const QString RunBackupProgram::account = QStringLiteral("e2e-ada");
const QString RunBackupProgram::clientID = QStringLiteral("tarnwick-e2e.apps.googleusercontent.com");

namespace {

// The root is walked with an empty prefix, so every path starts with the root's own name, e.g.
// root "TarnwickBackup" holding Notes/letter.txt gives "TarnwickBackup/Notes/letter.txt"; any node
// without a true "folder" flag counts as a file.
void collectFiles(const QJsonObject& item, const QString& prefix, QList<RemoteFile>& files)
{
    const QString path = prefix.isEmpty() ? item.value(QStringLiteral("name")).toString()
                                          : prefix + u'/' + item.value(QStringLiteral("name")).toString();
    if (!item.value(QStringLiteral("folder")).toBool()) {
        files.append(
            { path, item.value(QStringLiteral("size")).toInteger(), item.value(QStringLiteral("id")).toString() });
        return;
    }
    for (const QJsonValue& child : item.value(QStringLiteral("children")).toArray())
        collectFiles(child.toObject(), path, files);
}

} // namespace

void RunBackupProgram::SetUp()
{
    RunBackupProgramFixture::SetUp();
    if (IsSkipped())
        return;
    // The client id property is set before the sign-in that needs it.
    setProperty(QStringLiteral("GIDClientID"), clientID);
    cloud->control("POST", QStringLiteral("/accounts"),
        { { QStringLiteral("id"), account }, { QStringLiteral("email"), QStringLiteral("ada@example.com") },
            { QStringLiteral("name"), QStringLiteral("Ada Lovelace") } });
    signInGoogle(account, clientID);
}

QJsonArray RunBackupProgram::backupRoots() const
{
    const QJsonObject tree
        = cloud
              ->control(
                  "GET", QStringLiteral("/drive/accounts/") + account + QStringLiteral("/tree?space=appDataFolder"))
              .json();
    QJsonArray roots;
    // Keeps every child with the root's name rather than the first, so a duplicate root shows up
    // as a second entry.
    for (const QJsonValue& child : tree.value(QStringLiteral("children")).toArray()) {
        if (child.toObject().value(QStringLiteral("name")).toString() == QLatin1String("TarnwickBackup"))
            roots.append(child);
    }
    return roots;
}

QList<RemoteFile> RunBackupProgram::remoteFiles() const
{
    QList<RemoteFile> files;
    for (const QJsonValue& root : backupRoots())
        collectFiles(root.toObject(), QString(), files);
    return files;
}

std::string RunBackupProgram::remoteListing() const
{
    QStringList lines;
    for (const RemoteFile& file : remoteFiles())
        lines << file.path + u' ' + QString::number(file.size);
    // Sorting makes the listing independent of the order in which the fake lists children.
    lines.sort();
    return lines.join(u'\n').toStdString();
}

QByteArray RunBackupProgram::remoteContent(const QString& path) const
{
    // Matches the full path, root name included, and takes the first match; an empty answer for no
    // match cannot be told apart from an empty file.
    for (const RemoteFile& file : remoteFiles()) {
        if (file.path == path)
            return cloud
                ->control("GET",
                    QStringLiteral("/drive/accounts/") + account + QStringLiteral("/files/") + file.id
                        + QStringLiteral("/content"))
                .body;
    }
    return {};
}

int RunBackupProgram::uploadRequests() const
{
    const QJsonObject requests = cloud->counters().value(QStringLiteral("requests")).toObject();
    int count = 0;
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        // The prefix covers every kind of Drive upload, create or update, in media, multipart or
        // resumable form.
        if (it.key().startsWith(QLatin1String("drive.upload")))
            count += it.value().toInt();
    }
    return count;
}

void RunBackupProgram::scheduleAudits() const
{
    preferences().apply({ { QStringLiteral("auditReports.enabled"), true },
        { QStringLiteral("auditReports.frequency"), QStringLiteral("weekly") },
        { QStringLiteral("scheduler.mode"), QStringLiteral("Daily") } });
}

int RunBackupProgram::backUpAndRunAuditReport()
{
    folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 3000 } });
    if (runBackup().first != 0)
        return -1;
    scheduleAudits();
    QProcess audit;
    audit.setProcessEnvironment(childEnvironment());
    audit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    audit.start(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
    if (!audit.waitForFinished(120000))
        return -1;
    // -1 also when the audit crashed; otherwise its own exit code.
    return audit.exitStatus() == QProcess::NormalExit ? audit.exitCode() : -1;
}

int RunBackupProgram::slowRevisions(int stallMs) const
{
    // Stalls GETs of the revisions route for any file id; returns the id the fake assigns to the
    // fault.
    return cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
        { QStringLiteral("stallMs"), stallMs }, { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files/*/revisions") }, { QStringLiteral("count"), -1 } });
}

std::map<QString, qint64> RunBackupProgram::manyFiles()
{
    std::map<QString, qint64> files;
    // 24 files, note-0.txt to note-23.txt, sized 100 to 123 bytes, so no two share a size.
    for (int index = 0; index < 24; ++index)
        files[QStringLiteral("note-%1.txt").arg(index)] = 100 + index;
    return files;
}

QJsonArray RunBackupProgram::auditSummaries() const
{
    // Content that is not a JSON array gives an empty array.
    return QJsonDocument::fromJson(readFile(env.container() + QStringLiteral("/backup-audit-reports-index.json")))
        .array();
}

} // namespace tarnwick::test

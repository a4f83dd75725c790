#include "app/audit/records/backup_audit_job_state.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

#include <QJsonArray>

namespace tarnwick {

namespace {

QStringList stringList(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    return JsonObjectReader(object).requiredStringList(key);
}

QJsonArray array(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

BackupAuditJobState BackupAuditJobState::newJob(
    const QString& jobID, const QDateTime& now, std::optional<QString> frequencyLabel)
{
    BackupAuditJobState state;
    state.jobID = jobID;
    state.snapshotCutoff = now;
    state.phase = BackupAuditJobPhase::discoveringFiles;
    state.startedAt = now;
    state.lastProgressAt = now;
    state.frequencyLabel = std::move(frequencyLabel);
    state.storageVersion = currentStorageVersion;
    return state;
}

int BackupAuditJobState::discoveredCount() const
{
    return usesLegacyLayout() ? static_cast<int>(discoveredFiles.size()) : discoveredFileCount;
}

int BackupAuditJobState::completedCount() const
{
    return usesLegacyLayout() ? static_cast<int>(completedFileIDs.size()) : completedRevisionFileCount;
}

QJsonObject BackupAuditJobState::toJson() const
{
    QJsonObject object {
        { QStringLiteral("jobID"), jobID },
        { QStringLiteral("snapshotCutoff"), AuditJson::dateText(snapshotCutoff) },
        { QStringLiteral("phase"), rawValue(phase) },
        { QStringLiteral("startedAt"), AuditJson::dateText(startedAt) },
        { QStringLiteral("storageVersion"), storageVersion },
        { QStringLiteral("discoveredFileCount"), discoveredFileCount },
        { QStringLiteral("completedRevisionFileCount"), completedRevisionFileCount },
        { QStringLiteral("failedFileCount"), failedFileCount },
        { QStringLiteral("pendingFolderIDs"), array(pendingFolderIDs) },
        { QStringLiteral("completedFolderIDs"), array(completedFolderIDs) },
    };
    AuditJson::insertOptional(object, QStringLiteral("lastCheckpointAt"), lastCheckpointAt);
    AuditJson::insertOptional(object, QStringLiteral("lastProgressAt"), lastProgressAt);
    AuditJson::insertOptional(object, QStringLiteral("frequencyLabel"), frequencyLabel);
    if (storageVersion > 1)
        return object;
    if (failedFileIDs)
        object.insert(QStringLiteral("failedFileIDs"), array(*failedFileIDs));
    object.insert(QStringLiteral("pendingFileIDs"), array(pendingFileIDs));
    object.insert(QStringLiteral("completedFileIDs"), array(completedFileIDs));
    QJsonArray files;
    for (const BackupAuditDiscoveredFile& file : discoveredFiles)
        files.append(file.toJson());
    object.insert(QStringLiteral("discoveredFiles"), files);
    return object;
}

BackupAuditJobState BackupAuditJobState::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    const QJsonObject object = json.toObject();
    BackupAuditJobState state;
    state.jobID = reader.requiredString(QStringLiteral("jobID"));
    state.snapshotCutoff = AuditJson::requiredDate(object, QStringLiteral("snapshotCutoff"));
    const QString phaseText = reader.requiredString(QStringLiteral("phase"));
    const std::optional<BackupAuditJobPhase> phase = backupAuditJobPhase(phaseText);
    if (!phase)
        throw DecodingError::dataCorrupted(QStringLiteral("unknown job phase ") + phaseText);
    state.phase = *phase;
    state.startedAt = AuditJson::requiredDate(object, QStringLiteral("startedAt"));
    state.lastCheckpointAt = AuditJson::optionalDate(object, QStringLiteral("lastCheckpointAt"));
    state.lastProgressAt = AuditJson::optionalDate(object, QStringLiteral("lastProgressAt"));
    state.frequencyLabel = reader.optionalString(QStringLiteral("frequencyLabel"));
    state.storageVersion = AuditJson::optionalInt(reader, QStringLiteral("storageVersion")).value_or(1);
    state.discoveredFileCount = AuditJson::optionalInt(reader, QStringLiteral("discoveredFileCount")).value_or(0);
    state.completedRevisionFileCount
        = AuditJson::optionalInt(reader, QStringLiteral("completedRevisionFileCount")).value_or(0);
    state.failedFileCount = AuditJson::optionalInt(reader, QStringLiteral("failedFileCount")).value_or(0);
    if (object.contains(QStringLiteral("failedFileIDs")) && !object.value(QStringLiteral("failedFileIDs")).isNull())
        state.failedFileIDs = stringList(object, QStringLiteral("failedFileIDs"));
    state.pendingFolderIDs = stringList(object, QStringLiteral("pendingFolderIDs"));
    state.completedFolderIDs = stringList(object, QStringLiteral("completedFolderIDs"));
    state.pendingFileIDs = stringList(object, QStringLiteral("pendingFileIDs"));
    state.completedFileIDs = stringList(object, QStringLiteral("completedFileIDs"));
    const QJsonValue files = object.value(QStringLiteral("discoveredFiles"));
    if (files.isArray()) {
        for (const QJsonValue& file : files.toArray())
            state.discoveredFiles.append(BackupAuditDiscoveredFile::fromJson(file));
    } else if (!files.isUndefined() && !files.isNull()) {
        throw DecodingError::typeMismatch(QStringLiteral("discoveredFiles"), QStringLiteral("an array"));
    }
    if (state.storageVersion <= 1) {
        if (state.discoveredFileCount == 0)
            state.discoveredFileCount = static_cast<int>(state.discoveredFiles.size());
        if (state.completedRevisionFileCount == 0)
            state.completedRevisionFileCount = static_cast<int>(state.completedFileIDs.size());
        if (state.failedFileCount == 0)
            state.failedFileCount = state.failedFileIDs ? static_cast<int>(state.failedFileIDs->size()) : 0;
    }
    return state;
}

} // namespace tarnwick

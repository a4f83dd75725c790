#pragma once

#include "app/mapping/file_mapping.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace tarnwick {

class DatabasePool;

// A live list of the rows of one vault at a set of paths: the list as it is when the observation starts, then again
// after every committed write that changed rows. Lists are fetched off the observer's thread and delivered on it.
// With an empty vault it finishes at once without a list; a failed fetch ends it with `failed`. The database must
// outlive the observation.
class FileMappingObservation : public QObject {
    Q_OBJECT
public:
    FileMappingObservation(DatabasePool* pool, QString vaultUID, QStringList canonicalPaths, QObject* parent = nullptr);
    ~FileMappingObservation() override;

    static QList<FileMapping> fetch(DatabasePool& pool, const QString& vaultUID, const QStringList& canonicalPaths);

Q_SIGNALS:
    void mappingsChanged(const QList<FileMapping>& mappings);
    void finished();
    void failed(const QString& description);

private:
    void refetch();
    void fetchNow();

    DatabasePool* m_pool;
    QString m_vaultUID;
    QStringList m_canonicalPaths;
    bool m_fetching = false;
    bool m_stale = false;
    bool m_ended = false;
};

} // namespace tarnwick

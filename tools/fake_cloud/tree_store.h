#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <vector>

namespace tarnwick::fakecloud {

// One stored content version of a file.
struct Revision {
    QString id;
    QString blobId;
    qint64 size = 0;
    QString md5;
    QString sha1; // lower-case hex; Box reports it
    QString mimeType;
    qint64 modifiedMs = 0;
    QString originalFilename;
    bool keepForever = false;
};

// A file or folder of one account. The fields are what every provider needs; each provider API gives them its
// own meaning (Drive: spaces, MIME types, several app property bags).
struct Item {
    QString id;
    QString name;
    QString mimeType;
    bool folder = false;
    QStringList parents;
    QString space; // Drive: "drive" or "appDataFolder"
    bool trashed = false;
    qint64 createdMs = 0;
    qint64 modifiedMs = 0;
    qint64 sequence = 0; // creation order, for stable listings
    qint64 version = 1; // grows with every change
    QString description;
    QMap<QString, QMap<QString, QString>> propertyBags; // Drive: "appProperties", "properties"
    std::vector<Revision> revisions; // oldest first; the last one is the head
};

// Every account's items, per provider. One mutex guards all trees: operations are short, and the long parts of
// uploads (moving bytes) happen outside it.
class TreeStore {
public:
    struct Tree {
        std::map<QString, Item> items;
        std::map<QString, QString> aliases; // Drive: "root", "appDataFolder" → item id
        qint64 nextSequence = 1;
    };

    // Runs `work` with the tree of (provider, account) locked; the tree is created empty on first use.
    template <class Work> auto withTree(const QString& provider, const QString& accountId, Work&& work)
    {
        const std::lock_guard lock(m_mutex);
        return work(m_trees[provider + u'/' + accountId]);
    }

    QJsonObject save() const;
    void load(const QJsonObject& json);
    void clear();

    static QJsonObject itemToJson(const Item& item);
    static Item itemFromJson(const QJsonObject& json);

private:
    mutable std::mutex m_mutex;
    std::map<QString, Tree> m_trees;
};

// Removes an item and everything below it (by parent links); returns the blobs of the revisions removed.
QStringList removeItemTree(TreeStore::Tree& tree, const QString& id);

} // namespace tarnwick::fakecloud

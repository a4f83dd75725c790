#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

// A typed key–value preferences store kept in one JSON file, shared between processes.
//
// Keys are free text (they contain ":" and "/"). Values keep their type: bool, 64-bit integer, double, string,
// data, date, arrays and dictionaries of these. Every write takes an exclusive flock on "<file>.lock", re-reads the
// file, applies the change and replaces the file atomically, so two processes writing different keys never lose each
// other's writes. Reads re-read the file whenever it changed on disk.
class SharedDefaults {
public:
    // Posted on the default notification centre of this process, from the writing thread, after every set, removal
    // or update through any store; the user info's "file" names the store's file. Views that show a preference
    // re-read it. Writes by the other program are not announced.
    static inline const QString didChangeNotification = QStringLiteral("com.quorvane.Tarnwick.preferencesDidChange");

    explicit SharedDefaults(QString filePath);
    SharedDefaults(const SharedDefaults&) = delete;
    SharedDefaults& operator=(const SharedDefaults&) = delete;

    // The shared (App Group) domain in the container; nullptr when the container cannot be opened.
    static SharedDefaults* appGroup();
    // The standard domain of this user.
    static SharedDefaults& standard();
    // The one store for `filePath` in this process.
    static SharedDefaults& forFile(const QString& filePath);

    const QString& filePath() const { return m_filePath; }

    // The stored value, invalid when the key is absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;

    // Typed reads with the usual coercions; absent keys give false, 0, 0.0, a null string or empty containers.
    bool boolValue(const QString& key) const;
    // A number (or numeric text) is cut to its integer part; one outside the 64-bit range, an infinity or NaN reads
    // as absent and is logged once.
    qint64 integerValue(const QString& key) const;
    // A value stored as a whole number: an integer, or a floating-point number without a fraction. Text, booleans,
    // fractions and absent keys give none, unlike integerValue().
    std::optional<qint64> wholeNumber(const QString& key) const;
    double doubleValue(const QString& key) const;
    QString stringValue(const QString& key) const;
    QStringList stringList(const QString& key) const;
    // stringList()'s reading of a stored value, for values handed to an Update.
    static QStringList stringListFrom(const QVariant& stored);
    QByteArray data(const QString& key) const;
    QDateTime date(const QString& key) const;
    QVariantMap dictionary(const QString& key) const;
    QVariantList array(const QString& key) const;

    // An invalid QVariant removes the key.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Sets and removes several keys in one locked write.
    void apply(const QVariantMap& values, const QStringList& removals = {});

    // Answers the new value of a key from its current one; std::nullopt leaves the key as it is, an invalid QVariant
    // removes it.
    using Update = std::function<std::optional<QVariant>(const QVariant& current)>;
    // Read, change and write of one key as one step under the cross-process lock, so that a change another process
    // wrote in between is the one `change` sees, never overwritten. `change` runs under this store's lock: it must
    // not call back into this store. Answers the value stored afterwards.
    QVariant update(const QString& key, const Update& change);

    QStringList keys() const;
    QVariantMap dictionaryRepresentation() const;

    // Re-reads the file now; false when it exists but cannot be read.
    bool synchronize();

private:
    struct FileSignature {
        qint64 inode = -1;
        qint64 size = -1;
        qint64 modifiedNs = -1;
        bool operator==(const FileSignature&) const = default;
    };

    FileSignature currentSignature() const;
    void refreshIfChanged() const;
    bool readFromDisk() const;
    // Under the file lock: re-reads the file, lets `change` edit the values and writes them when it answers true.
    // When the file cannot be locked or written, the change still holds in this process. False on such a failure.
    bool writeLocked(const std::function<bool(QVariantMap&)>& change);
    // Outside the store's lock, so that an observer may read the store.
    void postDidChange() const;

    QString m_filePath;
    mutable std::mutex m_mutex;
    mutable QVariantMap m_values;
    mutable FileSignature m_signature;
    mutable bool m_loaded = false;
};

} // namespace tarnwick

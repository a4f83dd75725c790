#include "core/platform/shared_defaults.h"

#include "core/integer_range.h"
#include "core/log_once.h"
#include "core/platform/container_paths.h"
#include "core/platform/file_lock.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults_coding.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace tarnwick {

namespace {

std::mutex registryMutex;

std::map<QString, std::unique_ptr<SharedDefaults>>& registry()
{
    static std::map<QString, std::unique_ptr<SharedDefaults>> stores;
    return stores;
}

// A value in the form it reads back from disk, so a read in this process sees what another process would.
QVariant asStored(const QVariant& value)
{
    return SharedDefaultsCoding::decode(SharedDefaultsCoding::encode(value));
}

void warnOnce(const QString& path, const char* what)
{
    if (LogOnce::first(QStringLiteral("[SharedDefaults] ") + QLatin1String(what) + path))
        qWarning("[SharedDefaults] %s: %s", what, qPrintable(path));
}

} // namespace

SharedDefaults::SharedDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
}

SharedDefaults* SharedDefaults::appGroup()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    if (!container)
        return nullptr;
    return &forFile(*container + QStringLiteral("/preferences.json"));
}

SharedDefaults& SharedDefaults::standard()
{
    return forFile(ContainerPaths::standardPreferencesFile());
}

SharedDefaults& SharedDefaults::forFile(const QString& filePath)
{
    std::lock_guard guard(registryMutex);
    auto& stores = registry();
    auto it = stores.find(filePath);
    if (it == stores.end())
        it = stores.emplace(filePath, std::make_unique<SharedDefaults>(filePath)).first;
    return *it->second;
}

SharedDefaults::FileSignature SharedDefaults::currentSignature() const
{
    struct stat info { };
    if (::stat(QFile::encodeName(m_filePath).constData(), &info) != 0)
        return {};
    return FileSignature { static_cast<qint64>(info.st_ino), static_cast<qint64>(info.st_size),
        static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

bool SharedDefaults::readFromDisk() const
{
    m_loaded = true;
    m_signature = currentSignature();
    QFile file(m_filePath);
    if (!file.exists()) {
        m_values.clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        warnOnce(m_filePath, "cannot read preferences");
        return false;
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // A damaged file must not stop the program; the next write replaces it.
        warnOnce(m_filePath, "preferences file is damaged, starting empty");
        m_values.clear();
        return false;
    }
    m_values = SharedDefaultsCoding::decodeAll(document.object());
    return true;
}

void SharedDefaults::refreshIfChanged() const
{
    if (!m_loaded || currentSignature() != m_signature)
        readFromDisk();
}

bool SharedDefaults::writeLocked(const std::function<bool(QVariantMap&)>& change)
{
    const auto changeInMemoryOnly = [this, &change] {
        refreshIfChanged();
        change(m_values);
        return false;
    };
    const QString directory = QFileInfo(m_filePath).path();
    if (!ContainerPaths::ensurePrivateDirectory(directory)) {
        warnOnce(m_filePath, "cannot create preferences folder");
        return changeInMemoryOnly();
    }
    FileLock lock(m_filePath + QStringLiteral(".lock"));
    if (!lock.lock(FileLock::Mode::Wait)) {
        warnOnce(m_filePath, "cannot lock preferences");
        return changeInMemoryOnly();
    }
    // Another process may have written since we last looked; start from what is on disk now.
    readFromDisk();
    if (!change(m_values))
        return true;

    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        warnOnce(m_filePath, "cannot write preferences");
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(SharedDefaultsCoding::encodeAll(m_values)).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        warnOnce(m_filePath, "cannot write preferences");
        return false;
    }
    m_signature = currentSignature();
    return true;
}

QVariant SharedDefaults::value(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    refreshIfChanged();
    return m_values.value(key);
}

bool SharedDefaults::contains(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    refreshIfChanged();
    return m_values.contains(key);
}

bool SharedDefaults::boolValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().toLower();
        return text == u"yes" || text == u"true" || text.toLongLong() != 0;
    }
    return stored.toBool();
}

qint64 SharedDefaults::integerValue(const QString& key) const
{
    const QVariant stored = value(key);
    std::optional<qint64> number;
    switch (stored.typeId()) {
    case QMetaType::Double:
        number = IntegerRange::truncated(stored.toDouble());
        break;
    case QMetaType::QString: {
        bool ok = false;
        const QString text = stored.toString();
        number = text.toLongLong(&ok);
        if (!ok) {
            const double real = text.toDouble(&ok);
            // Text that is no number reads as 0, as it always has; only a number that does not fit is reported.
            number = ok ? IntegerRange::truncated(real) : std::optional<qint64>(0);
        }
        break;
    }
    default:
        number = stored.toLongLong();
    }
    if (!number) {
        // Read as absent rather than as whatever an unchecked conversion would make of it.
        warnOnce(key + QStringLiteral(" in ") + m_filePath, "stored integer out of range, read as absent");
        return 0;
    }
    return *number;
}

std::optional<qint64> SharedDefaults::wholeNumber(const QString& key) const
{
    const QVariant stored = value(key);
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return stored.toLongLong();
    case QMetaType::Double: {
        const double number = stored.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15)
            return static_cast<qint64>(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

double SharedDefaults::doubleValue(const QString& key) const
{
    return value(key).toDouble();
}

QString SharedDefaults::stringValue(const QString& key) const
{
    const QVariant stored = value(key);
    switch (stored.typeId()) {
    case QMetaType::QString:
        return stored.toString();
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return stored.toString();
    default:
        return {};
    }
}

QStringList SharedDefaults::stringList(const QString& key) const
{
    return stringListFrom(value(key));
}

QStringList SharedDefaults::stringListFrom(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QVariantList)
        return {};
    QStringList strings;
    for (const QVariant& item : stored.toList()) {
        // A list holding anything but strings is not a string list.
        if (item.typeId() != QMetaType::QString)
            return {};
        strings.append(item.toString());
    }
    return strings;
}

QByteArray SharedDefaults::data(const QString& key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : QByteArray();
}

QDateTime SharedDefaults::date(const QString& key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QDateTime ? stored.toDateTime() : QDateTime();
}

QVariantMap SharedDefaults::dictionary(const QString& key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
}

QVariantList SharedDefaults::array(const QString& key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QVariantList ? stored.toList() : QVariantList();
}

void SharedDefaults::setValue(const QString& key, const QVariant& value)
{
    apply(QVariantMap { { key, value } });
}

void SharedDefaults::remove(const QString& key)
{
    apply({}, QStringList { key });
}

void SharedDefaults::apply(const QVariantMap& requested, const QStringList& removals)
{
    QVariantMap values;
    for (auto it = requested.begin(); it != requested.end(); ++it)
        values.insert(it.key(), asStored(it.value()));

    {
        std::lock_guard guard(m_mutex);
        writeLocked([&values, &removals](QVariantMap& stored) {
            for (auto it = values.begin(); it != values.end(); ++it) {
                if (it.value().isValid())
                    stored.insert(it.key(), it.value());
                else
                    stored.remove(it.key());
            }
            for (const QString& key : removals)
                stored.remove(key);
            return true;
        });
    }
    postDidChange();
}

QVariant SharedDefaults::update(const QString& key, const Update& change)
{
    bool changedAny = false;
    QVariant result;
    {
        std::lock_guard guard(m_mutex);
        writeLocked([&key, &change, &changedAny](QVariantMap& stored) {
            const std::optional<QVariant> changed = change(stored.value(key));
            if (!changed)
                return false;
            const QVariant value = asStored(*changed);
            if (value.isValid())
                stored.insert(key, value);
            else
                stored.remove(key);
            changedAny = true;
            return true;
        });
        result = m_values.value(key);
    }
    if (changedAny)
        postDidChange();
    return result;
}

void SharedDefaults::postDidChange() const
{
    NotificationCenter::defaultCenter().post(didChangeNotification, { { QStringLiteral("file"), m_filePath } });
}

QStringList SharedDefaults::keys() const
{
    std::lock_guard guard(m_mutex);
    refreshIfChanged();
    return m_values.keys();
}

QVariantMap SharedDefaults::dictionaryRepresentation() const
{
    std::lock_guard guard(m_mutex);
    refreshIfChanged();
    return m_values;
}

bool SharedDefaults::synchronize()
{
    std::lock_guard guard(m_mutex);
    return readFromDisk();
}

} // namespace tarnwick

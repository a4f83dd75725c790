#include "app/services/keychain/libsecret_keychain_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace tarnwick {

namespace {

const SecretSchema& schema()
{
    static const SecretSchema instance = [] {
        SecretSchema value {};
        value.name = LibsecretKeychainStore::schemaName;
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        value.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return value;
    }();
    return instance;
}

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// Owns the GError a libsecret call hands back through its out-parameter.
class ErrorSlot {
public:
    ~ErrorSlot()
    {
        if (m_error)
            g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    const GError* get() const { return m_error; }

private:
    GError* m_error = nullptr;
};

QString messageOf(const GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

[[noreturn]] void throwFor(const GError* error, const QString& what)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        throw KeychainStoreError(KeychainStoreError::locked, what + QStringLiteral(": the keyring is locked."));
    // A dismissed unlock prompt ends the call as cancelled.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        throw KeychainStoreError(KeychainStoreError::locked, what + QStringLiteral(": the keyring was not unlocked."));
    if (error->domain == G_DBUS_ERROR)
        throw KeychainStoreError(KeychainStoreError::unavailable,
            what + QStringLiteral(": no keyring service is available (") + messageOf(error) + u')');
    throw KeychainStoreError(KeychainStoreError::failed, what + QStringLiteral(": ") + messageOf(error));
}

ServicePtr connectToService(const QString& what)
{
    ErrorSlot error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (error || !service) {
        throw KeychainStoreError(KeychainStoreError::unavailable,
            what + QStringLiteral(": no keyring service is available (") + messageOf(error.get()) + u')');
    }
    return ServicePtr(service);
}

AttributesPtr attributesFor(const QString& service, const QString* account)
{
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    if (account)
        g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account->toUtf8().constData()));
    return attributes;
}

ItemListPtr search(SecretService* service, GHashTable* attributes, int flags, const QString& what)
{
    ErrorSlot error;
    GList* items = secret_service_search_sync(
        service, &schema(), attributes, static_cast<SecretSearchFlags>(flags), nullptr, error.out());
    ItemListPtr list(items);
    if (error)
        throwFor(error.get(), what);
    return list;
}

QByteArray bytesOf(SecretValue* value)
{
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    return QByteArray(data, static_cast<qsizetype>(length));
}

} // namespace

void LibsecretKeychainStore::save(const QString& service, const QString& account, const QByteArray& secret)
{
    const QString what = QStringLiteral("Could not save the keyring item");
    std::lock_guard guard(m_mutex);
    ServicePtr connection = connectToService(what);
    AttributesPtr attributes = attributesFor(service, &account);
    ValuePtr value(secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));
    const QByteArray label = (account + QStringLiteral(" (") + service + u')').toUtf8();

    // The Secret Service replaces an item with the same attributes in the same call, so the old value is never
    // gone before the new one is stored.
    ErrorSlot error;
    const gboolean stored = secret_service_store_sync(connection.get(), &schema(), attributes.get(),
        SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, error.out());
    if (error)
        throwFor(error.get(), what);
    if (!stored)
        throw KeychainStoreError(KeychainStoreError::failed, what + u'.');
}

std::optional<QByteArray> LibsecretKeychainStore::load(const QString& service, const QString& account)
{
    const QString what = QStringLiteral("Could not read the keyring item");
    std::lock_guard guard(m_mutex);
    ServicePtr connection = connectToService(what);
    AttributesPtr attributes = attributesFor(service, &account);
    ItemListPtr items = search(connection.get(), attributes.get(), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK, what);
    if (!items)
        return std::nullopt;

    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item))
            continue;
        ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            ErrorSlot error;
            if (!secret_item_load_secret_sync(item, nullptr, error.out()) && error)
                throwFor(error.get(), what);
            value.reset(secret_item_get_secret(item));
        }
        if (value)
            return bytesOf(value.get());
    }
    // The item exists, but only behind a lock the user did not open: never report it as missing.
    throw KeychainStoreError(KeychainStoreError::locked, what + QStringLiteral(": the keyring is locked."));
}

bool LibsecretKeychainStore::deleteItem(const QString& service, const QString& account)
{
    return deleteMatching(service, &account) > 0;
}

int LibsecretKeychainStore::deleteAll(const QString& service)
{
    return deleteMatching(service, nullptr);
}

int LibsecretKeychainStore::deleteMatching(const QString& service, const QString* account)
{
    const QString what = QStringLiteral("Could not delete the keyring item");
    std::lock_guard guard(m_mutex);
    ServicePtr connection = connectToService(what);
    AttributesPtr attributes = attributesFor(service, account);
    ItemListPtr items = search(connection.get(), attributes.get(), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK, what);
    for (GList* node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
            throw KeychainStoreError(KeychainStoreError::locked, what + QStringLiteral(": the keyring is locked."));
    }
    int removed = 0;
    for (GList* node = items.get(); node; node = node->next) {
        ErrorSlot error;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out()) && error)
            throwFor(error.get(), what);
        ++removed;
    }
    return removed;
}

} // namespace tarnwick

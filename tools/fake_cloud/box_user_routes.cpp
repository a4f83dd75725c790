#include "tools/fake_cloud/box_user_routes.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/cloud_state.h"

namespace tarnwick::fakecloud {

namespace {
// What Box reports for an account without a limit.
constexpr qint64 unlimitedSpace = 999999999999999;
constexpr qint64 maxUploadSize = 5LL * 1024 * 1024 * 1024;
} // namespace

void BoxUserRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/2.0/users/me", "box.users.me", [this](Exchange& exchange) { me(exchange); }, errors);
}

void BoxUserRoutes::me(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<AccountStore::Account> account = m_state.accounts.account(caller->accountId);
    const qint64 used = m_state.trees.withTree(
        box::provider, caller->accountId, [](TreeStore::Tree& tree) { return box::usedBytes(tree); });
    QJsonObject user = caller->user;
    user.insert(QStringLiteral("created_at"), box::boxTime(0));
    user.insert(QStringLiteral("modified_at"), box::boxTime(0));
    user.insert(QStringLiteral("language"), QStringLiteral("en"));
    user.insert(QStringLiteral("timezone"), QStringLiteral("UTC"));
    user.insert(
        QStringLiteral("space_amount"), account && account->quotaBytes > 0 ? account->quotaBytes : unlimitedSpace);
    user.insert(QStringLiteral("space_used"), used);
    user.insert(QStringLiteral("max_upload_size"), maxUploadSize);
    user.insert(QStringLiteral("status"), QStringLiteral("active"));
    user.insert(QStringLiteral("job_title"), QString());
    user.insert(QStringLiteral("phone"), QString());
    user.insert(QStringLiteral("address"), QString());
    user.insert(QStringLiteral("avatar_url"), QString());
    const QString fields = QString::fromStdString(exchange.param("fields"));
    if (!fields.isEmpty()) {
        QJsonObject selected { { QStringLiteral("type"), QStringLiteral("user") },
            { QStringLiteral("id"), caller->accountId } };
        for (const QString& field : fields.split(u',', Qt::SkipEmptyParts)) {
            if (user.contains(field.trimmed()))
                selected.insert(field.trimmed(), user.value(field.trimmed()));
        }
        user = selected;
    }
    exchange.respondJson(200, user);
}

} // namespace tarnwick::fakecloud

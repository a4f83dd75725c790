#include "app/settings/account_connector.h"

#include "app/services/app_exception_barrier.h"
#include "app/settings/account_connect_attempt.h"

#include <QPointer>

namespace tarnwick {

AccountConnector& AccountConnector::shared()
{
    static AccountConnector* connector = new AccountConnector();
    return *connector;
}

AccountConnector::AccountConnector(QObject* parent)
    : QObject(parent)
{
}

std::shared_ptr<AccountConnectAttempt> AccountConnector::start(
    Request request, const std::function<void(const std::shared_ptr<AccountConnectAttempt>&)>& observe)
{
    if (const std::shared_ptr<AccountConnectAttempt> earlier = m_latest.lock())
        earlier->cancel();
    auto attempt = std::make_shared<AccountConnectAttempt>(
        std::move(request.services), request.provider, request.lastDisconnected);
    m_latest = attempt;
    if (observe)
        observe(attempt);
    m_running += 2;
    const QString tag = QStringLiteral("[SettingsViewModel]");
    AppExceptionBarrier::detach(counted(AccountConnectAttempt::run(attempt)), tag, QStringLiteral("connecting"));
    AppExceptionBarrier::detach(
        counted(AccountConnectAttempt::runTimeout(attempt)), tag, QStringLiteral("timing the connection out"));
    return attempt;
}

QCoro::Task<void> AccountConnector::counted(QCoro::Task<void> task)
{
    QPointer<AccountConnector> self(this);
    struct Count {
        QPointer<AccountConnector> connector;
        ~Count()
        {
            if (connector)
                --connector->m_running;
        }
    } count { self };
    co_await std::move(task);
}

} // namespace tarnwick

#include "core/platform/notification_center.h"

#include "core/exception_barrier.h"

namespace tarnwick {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    Q_EMIT posted(name, userInfo);
}

QMetaObject::Connection NotificationCenter::observe(
    const QString& name, QObject* context, std::function<void(const QVariantMap& userInfo)> handler)
{
    return connect(this, &NotificationCenter::posted, context,
        [name, handler = std::move(handler)](const QString& postedName, const QVariantMap& userInfo) {
            if (postedName != name)
                return;
            try {
                handler(userInfo);
            } catch (...) {
                ExceptionBarrier::report(u"[NotificationCenter]", QStringLiteral("Observer of %1").arg(name));
            }
        });
}

} // namespace tarnwick

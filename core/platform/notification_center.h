#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace tarnwick {

// In-process notifications keyed by name. An observer on the posting thread is called before post() returns;
// one on another thread is called on its own thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});

    // Ends when `context` is destroyed or the returned connection is disconnected. An exception from `handler` is
    // logged and stops there: the poster and the other observers never see it.
    QMetaObject::Connection observe(
        const QString& name, QObject* context, std::function<void(const QVariantMap& userInfo)> handler);

Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);
};

} // namespace tarnwick

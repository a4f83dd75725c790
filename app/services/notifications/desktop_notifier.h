#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// User notifications through the desktop's notification service (org.freedesktop.Notifications). A notice with the
// identifier of an earlier one replaces it on screen. Lives on the main thread.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // nullopt: delivered; otherwise why not.
    using Completion = std::function<void(std::optional<QString> error)>;
    // Shows a notice some other way (the tray icon's message); true when it did.
    using FallbackPresenter = std::function<bool(const QString& title, const QString& body)>;

    static DesktopNotifier& shared();

    DesktopNotifier(QDBusConnection bus, QString service, QObject* parent = nullptr);

    // Any thread; the completion runs on the notifier's thread.
    void notify(const QString& identifier, const QString& title, const QString& body, Completion completion);

    void setFallbackPresenter(FallbackPresenter presenter);

private:
    void deliver(const QString& identifier, const QString& title, const QString& body, const Completion& completion);
    void deliverWithoutService(
        const QString& title, const QString& body, const QString& reason, const Completion& completion);

    QDBusConnection m_bus;
    QString m_service;
    QHash<QString, uint> m_shownIds;
    FallbackPresenter m_fallback;
};

} // namespace tarnwick

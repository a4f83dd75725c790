#include "app/services/theme/desktop_color_scheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tarnwick {

DesktopColorScheme& DesktopColorScheme::shared()
{
    static DesktopColorScheme* instance = [] {
        auto* scheme = new DesktopColorScheme(QDBusConnection::sessionBus(), QString::fromLatin1(portalService));
        if (QCoreApplication* app = QCoreApplication::instance(); app && scheme->thread() != app->thread())
            scheme->moveToThread(app->thread());
        scheme->refresh();
        return scheme;
    }();
    return *instance;
}

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, const QString& service, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
{
}

DesktopColorScheme::Preference DesktopColorScheme::preferenceFromValue(const QVariant& value)
{
    QVariant inner = value;
    // The portal's Read answers a variant inside a variant.
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok)
        return Preference::unknown;
    if (scheme == 1)
        return Preference::dark;
    if (scheme == 2)
        return Preference::light;
    return Preference::unknown;
}

void DesktopColorScheme::refresh()
{
    if (!m_bus.isConnected())
        return;
    if (!m_subscribed) {
        m_subscribed = m_bus.connect(m_service, QString::fromLatin1(portalPath), QString::fromLatin1(settingsInterface),
            QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
    }
    QDBusMessage read = QDBusMessage::createMethodCall(
        m_service, QString::fromLatin1(portalPath), QString::fromLatin1(settingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(colorSchemeKey);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the setting: the application palette decides.
        if (reply.isError())
            return;
        setPreference(preferenceFromValue(QVariant::fromValue(reply.value())));
    });
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != QLatin1String(appearanceNamespace)
        || arguments.at(1).toString() != QLatin1String(colorSchemeKey))
        return;
    setPreference(preferenceFromValue(arguments.at(2)));
}

void DesktopColorScheme::setPreference(Preference preference)
{
    if (preference == m_preference)
        return;
    m_preference = preference;
    Q_EMIT preferenceChanged();
}

} // namespace tarnwick

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace tarnwick {

// The desktop's light or dark preference: the freedesktop "org.freedesktop.appearance" "color-scheme" setting,
// read through the settings portal on the session bus and followed while it changes. Without a portal, or while it
// has not answered, the preference is unknown and the views fall back on the application palette. Main thread.
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { unknown, light, dark };

    static constexpr auto portalService = "org.freedesktop.portal.Desktop";
    static constexpr auto portalPath = "/org/freedesktop/portal/desktop";
    static constexpr auto settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr auto appearanceNamespace = "org.freedesktop.appearance";
    static constexpr auto colorSchemeKey = "color-scheme";

    // Over the session bus's portal.
    static DesktopColorScheme& shared();
    // Over `service` on `bus`; tests give a portal of their own.
    DesktopColorScheme(const QDBusConnection& bus, const QString& service, QObject* parent = nullptr);

    Preference preference() const { return m_preference; }
    // Asks the portal (again) and subscribes to its changes; the answer arrives later.
    void refresh();

    // The setting's value as the portal gives it (1: prefer dark, 2: prefer light, 0 or anything else: none),
    // possibly wrapped in variants.
    static Preference preferenceFromValue(const QVariant& value);

Q_SIGNALS:
    void preferenceChanged();

private Q_SLOTS:
    // SettingChanged(namespace, key, value).
    void onSettingChanged(const QDBusMessage& message);

private:
    void setPreference(Preference preference);

    QDBusConnection m_bus;
    QString m_service;
    Preference m_preference = Preference::unknown;
    bool m_subscribed = false;
};

} // namespace tarnwick

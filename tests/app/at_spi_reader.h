#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::test {

// One accessible object on the accessibility bus: the bus name of its application and its object path.
struct AtSpiObject {
    QString service;
    QDBusObjectPath path;
};

// What a screen reader hears of one object.
struct AtSpiReading {
    AtSpiObject object;
    QString role; // AT-SPI's role name: "push button", "label", "check box", ...
    QString name;
    bool showing = false;
};

// A screen reader's side of AT-SPI, the desktop's accessibility protocol over D-Bus: it reads the applications that
// the accessibility bus holds, as a tree of named objects with roles, and presses their buttons.
class AtSpiReader {
public:
    // The address of the session's accessibility bus, which D-Bus starts on this request; nullopt when the session
    // offers none. Its daemons get `home` and `runtimeDir` as theirs, so that they keep out of the real home.
    static std::optional<QString> startBus(const QString& home, const QString& runtimeDir);

    explicit AtSpiReader(const QString& busAddress);
    ~AtSpiReader();

    // The application registered under `name` (its application name), once it has a window.
    std::optional<AtSpiObject> application(const QString& name) const;
    // Every object below `root`, in tree order.
    QList<AtSpiReading> read(const AtSpiObject& root) const;
    // Runs the object's "Press" action; false when it has none or it failed.
    bool press(const AtSpiObject& object) const;

private:
    QList<AtSpiObject> children(const AtSpiObject& object) const;
    AtSpiReading reading(const AtSpiObject& object) const;
    void readBelow(const AtSpiObject& object, QList<AtSpiReading>& readings, int depth) const;

    QString m_connectionName;
    QDBusConnection m_bus;
};

} // namespace tarnwick::test

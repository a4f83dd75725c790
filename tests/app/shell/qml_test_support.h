#pragma once

#include <QList>
#include <QQmlApplicationEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QQmlComponent;
class QQuickWindow;

namespace tarnwick::test {

// A QML engine for the shell's module that records every warning and error it reports.
class QmlTestEngine {
public:
    QmlTestEngine();
    ~QmlTestEngine();

    QQmlApplicationEngine& engine() { return m_engine; }
    // Creates a file of the module with `properties`; nullptr (and an error in warnings()) when it fails.
    QObject* create(const QString& file, const QVariantMap& properties = {});
    // Wraps an item (or a snippet's root item) in a window of the given size.
    QQuickWindow* showInWindow(QObject* item, QSize size);
    QObject* createFromText(const QByteArray& qml, const QVariantMap& properties = {});
    // Compiles a snippet as a file of the module folder `module` ("Tarnwick/Reports"), creates it with `properties`,
    // shows it in a window of `size`, lets it settle and saves it as a screenshot when one is named. nullptr, and a
    // test failure, when the snippet does not compile or cannot be created.
    QQuickWindow* showSnippet(const QByteArray& qml, const QString& module, const QVariantMap& properties, QSize size,
        const QString& screenshot = {});

    // Every QML warning and error seen so far, and any message Qt logged from a qrc: QML file.
    QStringList warnings() const;

    // Lets pending animations and events run for `ms`.
    static void settle(int ms = 400);
    // Saves the window's content as <screenshot dir>/<name>.png; the file path.
    static QString saveScreenshot(QQuickWindow* window, const QString& name);

private:
    QObject* instantiate(QQmlComponent& component, const QVariantMap& properties);

    QQmlApplicationEngine m_engine;
    QStringList m_warnings;
    QList<QObject*> m_created;
};

} // namespace tarnwick::test

#pragma once

#include <QList>
#include <QQmlApplicationEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QQmlComponent;
class QQuickItem;
class QQuickWindow;

namespace tarnwick::test {

// A QML engine for the shell's module that records every warning and error it reports; the test fails when any
// was recorded by the time the engine goes, whenever it was printed.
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
    // A screen's snippet: `qml` is compiled as a file of the module "Tarnwick/<module>" and checked first (Qt 6.4
    // crashes creating a component that failed to compile), created with `properties`, shown in a window of `size`
    // and, after `settleMs`, saved as the screenshot `screenshot` when one is named. nullptr (and a test failure)
    // when it does not compile or create.
    QQuickWindow* showSnippet(const QByteArray& qml, const QString& module, const QVariantMap& properties, QSize size,
        const QString& screenshot, int settleMs = 400);

    // Every QML warning and error seen so far, and any message Qt logged from a qrc: QML file.
    QStringList warnings() const;

    // The first item below `item` (itself included) named `name`, searched through the visual tree.
    static QQuickItem* findItem(QQuickItem* item, const QString& name);
    // Whether the scroll area named `scroller` below `item` starts at or below the bottom of the item named
    // "screenHeader" and clips there, so that nothing scrolls under the header.
    static bool scrollsBelowHeader(QQuickItem* item, const QString& scroller);
    // Every non-empty text that the visible items below `item` (itself included) show, in tree order.
    static QStringList visibleTexts(QQuickItem* item);
    // The first visible item below `item` (itself included) that shows exactly `text`.
    static QQuickItem* findText(QQuickItem* item, const QString& text);
    // Clicks the middle of a visible item with the left button, as a user does.
    static void click(QQuickItem* item);
    // Lets pending animations and events run for `ms`.
    static void settle(int ms = 400);
    // Waits until the window overlay host named "overlayHost" below `window`'s content has brought its overlay and
    // the blur beneath fully in (or out), however slowly the display draws them; a test failure when it never does.
    static void settleOverlay(QQuickWindow* window);
    // Saves the window's content as <screenshot dir>/<name>.png; the file path.
    static QString saveScreenshot(QQuickWindow* window, const QString& name);

private:
    QObject* instantiate(QQmlComponent& component, const QVariantMap& properties);

    QQmlApplicationEngine m_engine;
    QStringList m_warnings;
    QList<QObject*> m_created;
};

} // namespace tarnwick::test

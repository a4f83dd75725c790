/*
 * Wraps a QML engine for tests so that every QML warning, whether it comes from the engine's
 * warnings signal or from Qt's message handler, lands in one list that the destructor turns into a
 * test failure. Components are created from module files or from inline text through instantiate,
 * which records a failure as a warning and keeps each created object for deletion. showInWindow
 * puts an item into a new window that is deleted before the objects. The static helpers walk the
 * visual tree by object name or text, click items, wait for animations, and save screenshots that
 * also run the screen-reader walk. The message capture is process-wide: each engine points it at
 * its own list while it lives.
 */
#include "tests/app/shell/qml_test_support.h"

#include "tests/app/shell/screen_reader_walk.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <mutex>

#include <gtest/gtest.h>

// Links the statically built shell plugin so that its types are registered and the module's import
// resolves without loading a plugin from disk.
Q_IMPORT_QML_PLUGIN(Tarnwick_ShellPlugin)

namespace tarnwick::test {

namespace {

// Qt reports some QML problems only through its message handler (binding errors while creating, for one).
std::mutex messagesMutex;
// The warning list of the engine that captures, or null when none does; it is read and written
// only under messagesMutex, because the handler may run on any thread.
QStringList* capturedMessages = nullptr;
// The handler that was installed before the engine's own; it is chained to so messages still
// print, and it is put back by the destructor.
QtMessageHandler previousHandler = nullptr;

// Keeps a message only when an engine is capturing, the message is above info level, and it comes
// from QML: its text names a qrc:/ path or a .qml file, or its category starts with "qt.qml". A
// qDebug or qInfo is never kept.
void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard lock(messagesMutex);
        const bool fromQml = message.contains(QStringLiteral("qrc:/")) || message.contains(QStringLiteral(".qml"))
            || (context.category && QByteArray(context.category).startsWith("qt.qml"));
        if (capturedMessages && type != QtDebugMsg && type != QtInfoMsg && fromQml)
            capturedMessages->append(message);
    }
    // Called after the lock is released, so a previous handler that logs again cannot block on
    // messagesMutex.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QmlTestEngine::QmlTestEngine()
{
    // The module's files are looked up under qrc:/qt/qml, the same root that the URLs in create
    // and createFromText use.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Runtime errors such as failed bindings reach this signal as QQmlError lists and are stored
    // in their printed form.
    QObject::connect(&m_engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            m_warnings.append(error.toString());
    });
    std::lock_guard lock(messagesMutex);
    capturedMessages = &m_warnings;
    // The old handler is saved so it can be chained to and restored.
    previousHandler = qInstallMessageHandler(captureHandler);
}

QmlTestEngine::~QmlTestEngine()
{
    // Windows sit at the front of m_created because showInWindow prepends them, so each window is
    // deleted before the items created earlier.
    for (QObject* object : std::as_const(m_created))
        delete object;
    // A warning printed while a test drove its views fails it as one printed while they loaded does.
    EXPECT_TRUE(m_warnings.isEmpty()) << "QML warnings:\n" << m_warnings.join(u'\n').toStdString();
    // The handler is removed only after the check, so warnings raised while the objects above were
    // deleted still count.
    std::lock_guard lock(messagesMutex);
    capturedMessages = nullptr;
    qInstallMessageHandler(previousHandler);
}

QObject* QmlTestEngine::create(const QString& file, const QVariantMap& properties)
{
    // `file` is a bare name, such as "MainWindow.qml", inside the shell module's qrc folder.
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Shell/") + file));
    return instantiate(component, properties);
}

QObject* QmlTestEngine::createFromText(const QByteArray& qml, const QVariantMap& properties)
{
    QQmlComponent component(&m_engine);
    // The text gets a URL inside the module's folder, so its imports and the module's own types
    // resolve as they would for one of the module's files; no such file needs to exist.
    component.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Shell/TestSnippet.qml")));
    return instantiate(component, properties);
}

QQuickWindow* QmlTestEngine::showSnippet(const QByteArray& qml, const QString& module, const QVariantMap& properties,
    QSize size, const QString& screenshot, int settleMs)
{
    QQmlComponent check(&m_engine);
    // Compiled once under the requested module's folder only as a check; the object is then
    // created through createFromText, which uses the Shell folder.
    check.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/") + module + QStringLiteral("/TestSnippet.qml")));
    if (!check.isReady()) {
        ADD_FAILURE() << check.errorString().toStdString();
        return nullptr;
    }
    QObject* root = createFromText(qml, properties);
    EXPECT_NE(root, nullptr) << warnings().join(u'\n').toStdString();
    if (!root)
        return nullptr;
    QQuickWindow* window = showInWindow(root, size);
    // Gives animations settleMs to run before the screenshot is taken.
    settle(settleMs);
    if (!screenshot.isEmpty())
        saveScreenshot(window, screenshot);
    return window;
}

// Both failure paths append the component's error text to m_warnings, so a caller that ignores the
// nullptr still fails in the destructor.
QObject* QmlTestEngine::instantiate(QQmlComponent& component, const QVariantMap& properties)
{
    // Qt 6.4 crashes creating a component that failed to compile.
    if (!component.isReady()) {
        m_warnings.append(component.errorString());
        return nullptr;
    }
    // Initial properties are set before bindings are evaluated, which required properties need.
    QObject* object = component.createWithInitialProperties(properties);
    if (!object) {
        m_warnings.append(component.errorString());
        return nullptr;
    }
    // Recorded so the destructor deletes the object.
    m_created.append(object);
    return object;
}

QQuickWindow* QmlTestEngine::showInWindow(QObject* object, QSize size)
{
    auto* window = new QQuickWindow();
    // Prepended, so that the destructor deletes it before any object created earlier.
    m_created.prepend(window);
    window->resize(size);
    // Only a QQuickItem gets a visual parent; any other QObject leaves the window empty.
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        item->setParentItem(window->contentItem());
        item->setSize(size);
    }
    // The pointer stays off the window: an item under it would show its tooltip once the tooltip's delay has passed,
    // and whether a screenshot came before or after that delay would be chance.
    QCursor::setPos(-1, -1);
    window->show();
    return window;
}

QStringList QmlTestEngine::warnings() const
{
    return m_warnings;
}

void QmlTestEngine::settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Waits in 20 ms slices that each process events. settle(50) waits three slices, about 60 ms,
    // and a zero or negative value returns at once.
    while (timer.elapsed() < ms)
        QTest::qWait(20);
}

void QmlTestEngine::settleOverlay(QQuickWindow* window)
{
    QQuickItem* host = findItem(window->contentItem(), QStringLiteral("overlayHost"));
    ASSERT_NE(host, nullptr);
    // Allows up to 15 s for "transitioning" to turn false, then 100 ms more for the last frames.
    EXPECT_TRUE(QTest::qWaitFor([host] { return !host->property("transitioning").toBool(); }, 15000));
    settle(100);
}

QString QmlTestEngine::saveScreenshot(QQuickWindow* window, const QString& name)
{
    // The folder comes from a compile-time definition and is created when it is missing.
    const QString folder = QStringLiteral(TARNWICK_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    window->grabWindow().save(path);
    // Each screenshot also runs the screen-reader walk, and each fault it finds fails the test
    // with the screenshot's name in front.
    for (const QString& fault : screenReaderFaults(window))
        ADD_FAILURE() << name.toStdString() << ": " << fault.toStdString();
    return path;
}

bool QmlTestEngine::scrollsBelowHeader(QQuickItem* item, const QString& scroller)
{
    const QQuickItem* area = findItem(item, scroller);
    const QQuickItem* header = findItem(item, QStringLiteral("screenHeader"));
    if (!area || !header)
        return false;
    // Compared in scene coordinates. With a header at y 0 and 52 high, a clipping area that starts
    // at 52 passes and one that starts at 40 fails.
    const qreal headerBottom = header->mapToScene(QPointF(0, header->height())).y();
    return area->clip() && area->mapToScene(QPointF(0, 0)).y() >= headerBottom;
}

// Depth-first, in child order, returning the first match; unlike findText, it also searches
// invisible items.
QQuickItem* QmlTestEngine::findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QStringList QmlTestEngine::visibleTexts(QQuickItem* item)
{
    QStringList texts;
    // An invisible item hides its whole subtree, so none of its children's texts are collected.
    if (!item || !item->isVisible())
        return texts;
    // Only items that declare a "text" property contribute.
    if (item->metaObject()->indexOfProperty("text") >= 0) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty())
            texts.append(text);
    }
    for (QQuickItem* child : item->childItems())
        texts += visibleTexts(child);
    return texts;
}

QQuickItem* QmlTestEngine::findText(QQuickItem* item, const QString& text)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->metaObject()->indexOfProperty("text") >= 0 && item->property("text").toString() == text)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findText(child, text))
            return found;
    }
    return nullptr;
}

void QmlTestEngine::click(QQuickItem* item)
{
    // ASSERT in a void function returns at once, so no click is sent to a null or hidden item.
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // The item's centre is mapped to window coordinates and rounded to whole pixels.
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, middle.toPoint());
}

} // namespace tarnwick::test

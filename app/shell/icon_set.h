#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tarnwick {

// The one icon set of the application: the Material Design Icons font of the Debian package
// fonts-materialdesignicons-webfont, reached through one map from the symbol names the views use ("gearshape",
// "checkmark.circle.fill", …) to the set's icon names. The code points come from the package's own name table.
class IconSet : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Icons)
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    explicit IconSet(QObject* parent = nullptr);
    static IconSet* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // Registers the font with the application when the system does not already provide it; false when the
    // package is missing.
    static bool ensureFontLoaded();
    static QString family();

    // The glyph text for a symbol name; empty for a name the map does not know.
    Q_INVOKABLE static QString glyph(const QString& symbolName);
    // The set's own name for a symbol name; empty when unknown.
    static QString iconName(const QString& symbolName);
    static QStringList symbolNames();
    // The code point of one of the set's icon names; 0 when the installed set lacks it.
    static char32_t codePoint(const QString& iconName);

    // The application's icon (for windows, the tray and About), drawn from the set.
    static QIcon applicationIcon();
    // The tray icon, readable on light and dark panels; drawn for a dark panel or a light one.
    static QIcon statusItemIcon(bool darkPanel);
    static QIcon renderedIcon(const QString& symbolName, const QColor& color, const QColor& background);

private:
    static const QHash<QString, char32_t>& codePoints();
};

} // namespace tarnwick

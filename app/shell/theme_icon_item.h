#pragma once

#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// One icon of a view, named by its symbol name: the desktop theme's icon (tinted in `color` like a symbolic icon)
// when the theme has one, else the application's own glyph in `color`.
class ThemeIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ThemeIcon)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY appearanceChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    // Whether the icon drawn is the desktop theme's.
    Q_PROPERTY(bool fromDesktopTheme READ fromDesktopTheme NOTIFY appearanceChanged)
public:
    explicit ThemeIconItem(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool fromDesktopTheme() const { return !m_themeIcon.isNull(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    void changed();

    QString m_name;
    qreal m_size = 16;
    QColor m_color = Qt::black;
    QIcon m_themeIcon;
};

} // namespace tarnwick

#include "app/shell/theme_icon_item.h"

#include "app/shell/desktop_icons.h"
#include "app/shell/icon_set.h"

#include <QPainter>
#include <QQuickWindow>

namespace tarnwick {

ThemeIconItem::ThemeIconItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

void ThemeIconItem::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_themeIcon = DesktopIcons::themeIcon(name);
    changed();
}

void ThemeIconItem::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    changed();
}

void ThemeIconItem::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    changed();
}

void ThemeIconItem::changed()
{
    Q_EMIT appearanceChanged();
    update();
}

void ThemeIconItem::paint(QPainter* painter)
{
    const QRectF area = boundingRect();
    const qreal side = std::min<qreal>(m_size, std::min(area.width(), area.height()));
    const QRectF box(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    if (!m_themeIcon.isNull()) {
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        QPixmap pixmap = m_themeIcon.pixmap(QSize(int(side), int(side)), ratio);
        painter->drawPixmap(box, DesktopIcons::tinted(pixmap, m_color), QRectF(pixmap.rect()));
        return;
    }
    IconSet::ensureFontLoaded();
    QFont font(IconSet::family());
    font.setPixelSize(std::max(1, int(m_size)));
    painter->setFont(font);
    painter->setPen(m_color);
    painter->drawText(area, Qt::AlignCenter, IconSet::glyph(m_name));
}

} // namespace tarnwick

#include "app/shell/window_placement.h"

#include "core/platform/shared_defaults.h"

#include <QVariantList>

namespace tarnwick {

WindowPlacement::WindowPlacement(SharedDefaults& defaults)
    : m_defaults(defaults)
{
}

std::optional<QRect> WindowPlacement::savedFrame() const
{
    const QVariantList values = m_defaults.array(frameKey);
    if (values.size() != 4)
        return std::nullopt;
    int numbers[4] = {};
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        numbers[index] = values.at(index).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect frame(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    return frame;
}

void WindowPlacement::saveFrame(const QRect& frame)
{
    if (savedFrame() == frame)
        return;
    m_defaults.setValue(frameKey, QVariantList { frame.x(), frame.y(), frame.width(), frame.height() });
}

QRect WindowPlacement::placeOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& primary)
{
    for (const QRect& screen : screens) {
        if (screen.intersects(frame))
            return frame;
    }
    QRect centred(QPoint(0, 0), frame.size());
    centred.moveCenter(primary.center());
    return centred;
}

} // namespace tarnwick

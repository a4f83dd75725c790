#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// Keeps the main window's frame across launches under "MainWindow" in the standard preferences, and brings a
// frame that no screen shows any more back to the middle of the primary screen.
class WindowPlacement {
public:
    static inline const QString frameKey = QStringLiteral("MainWindow");

    explicit WindowPlacement(SharedDefaults& defaults);

    std::optional<QRect> savedFrame() const;
    void saveFrame(const QRect& frame);

    // `frame` when it overlaps any of `screens`, else the same size centred on `primary`.
    static QRect placeOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& primary);

private:
    SharedDefaults& m_defaults;
};

} // namespace tarnwick

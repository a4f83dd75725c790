#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tarnwick {

// The dark or light look of every view and the colours drawn in it. The look is dark when the chosen theme is
// dark, or follows the system and the desktop prefers dark (its colour-scheme setting, else its palette); light
// otherwise. Colours resolve for the look.
class ShellTheme : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    // The application palette.
    Q_PROPERTY(QColor accentBlue READ accentBlue NOTIFY changed)
    Q_PROPERTY(QColor progressBlue READ progressBlue NOTIFY changed)
    Q_PROPERTY(QColor inactiveGray READ inactiveGray NOTIFY changed)
    Q_PROPERTY(QColor neutralGray READ neutralGray NOTIFY changed)
    Q_PROPERTY(QColor activeGreen READ activeGreen NOTIFY changed)
    Q_PROPERTY(QColor successGreen READ successGreen NOTIFY changed)
    Q_PROPERTY(QColor errorRed READ errorRed NOTIFY changed)
    Q_PROPERTY(QColor badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QColor badgeFill READ badgeFill NOTIFY changed)
    Q_PROPERTY(QColor warningText READ warningText NOTIFY changed)
    Q_PROPERTY(QColor warningFill READ warningFill NOTIFY changed)
    // The desktop's own colours, as this application draws them.
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor label READ label NOTIFY changed)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY changed)
    // Full-area messages and captions of empty or loading screens: quiet, yet at least 4.5:1 on the window.
    Q_PROPERTY(QColor placeholderText READ placeholderText NOTIFY changed)
    // The window's own surface behind the screens.
    Q_PROPERTY(QColor windowSurface READ windowSurface NOTIFY changed)
    // Where a screen's title and content start, measured from the screen's leading edge.
    Q_PROPERTY(double screenMargin READ screenMargin CONSTANT)
    Q_PROPERTY(QColor systemGray READ systemGray NOTIFY changed)
    Q_PROPERTY(QColor systemGreen READ systemGreen NOTIFY changed)
    Q_PROPERTY(QColor systemRed READ systemRed NOTIFY changed)
    Q_PROPERTY(QColor systemOrange READ systemOrange NOTIFY changed)
    // The window-control buttons.
    Q_PROPERTY(QColor graphiteGray READ graphiteGray CONSTANT)
    Q_PROPERTY(QColor trafficLightRed READ trafficLightRed CONSTANT)
    Q_PROPERTY(QColor trafficLightYellow READ trafficLightYellow CONSTANT)
    Q_PROPERTY(QColor trafficLightGreen READ trafficLightGreen CONSTANT)
public:
    explicit ShellTheme(QObject* parent = nullptr);
    static ShellTheme* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    bool isDark() const;
    static bool systemPrefersDark();

    // A font size given in the design's points (one to a logical pixel at 96 dpi), as the desktop's points, so
    // that the desktop's font scaling applies.
    Q_INVOKABLE static double pt(double designSize) { return designSize * 0.75; }
    // `color` with its opacity multiplied by `factor`.
    Q_INVOKABLE static QColor faded(const QColor& color, double factor);

    QColor accentBlue() const;
    QColor progressBlue() const;
    QColor inactiveGray() const;
    QColor neutralGray() const;
    QColor activeGreen() const;
    QColor successGreen() const;
    QColor errorRed() const;
    QColor badgeText() const;
    QColor badgeFill() const;
    QColor warningText() const;
    QColor warningFill() const;

    QColor windowBackground() const;
    QColor controlBackground() const;
    QColor separator() const;
    QColor label() const;
    QColor secondaryLabel() const;
    QColor placeholderText() const;
    static double screenMargin() { return 24; }
    // The window's own surface behind the screens.
    QColor windowSurface() const;
    QColor systemGray() const;
    QColor systemGreen() const;
    QColor systemRed() const;
    QColor systemOrange() const;

    QColor graphiteGray() const { return QColor::fromRgbF(0.6f, 0.6f, 0.6f); }
    QColor trafficLightRed() const { return QColor::fromRgbF(1.0f, 0.37f, 0.34f); }
    QColor trafficLightYellow() const { return QColor::fromRgbF(0.996f, 0.737f, 0.18f); }
    QColor trafficLightGreen() const { return QColor::fromRgbF(0.16f, 0.78f, 0.25f); }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor pick(const QColor& light, const QColor& dark) const { return isDark() ? dark : light; }
};

} // namespace tarnwick

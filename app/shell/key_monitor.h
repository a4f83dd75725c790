#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace tarnwick {

// Watches the key presses of the window it is declared in (inside an item of that window) while active and reports
// them; the keys still go where they were headed (observed, never swallowed). Keys typed into another window, such
// as a file chooser over this one, are not its own. The toast uses it to dismiss itself on Escape; the revision
// timeline moves its selection with the arrow keys and "j"/"k" whichever control of the window has the focus.
class KeyMonitor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
public:
    explicit KeyMonitor(QObject* parent = nullptr);
    ~KeyMonitor() override;

    bool isActive() const { return m_active; }
    void setActive(bool active);

Q_SIGNALS:
    void activeChanged();
    // `text` is what the key types ("" for keys that type nothing, such as the arrows).
    void keyPressed(int key, const QString& text);
    void escapePressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window of the nearest item among its parents; none outside a window.
    QWindow* ownWindow() const;

    bool m_active = false;
};

} // namespace tarnwick

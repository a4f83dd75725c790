#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// Watches the application's key presses while active and reports them; the keys still go where they were headed
// (observed, never swallowed). The toast uses it to dismiss itself on Escape; the revision timeline moves its
// selection with the arrow keys and "j"/"k" whichever control has the focus.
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
    bool m_active = false;
};

} // namespace tarnwick

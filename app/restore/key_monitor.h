#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// Sees every key press of the application while active, whichever control has the focus, and passes each one on
// unchanged, so the focused control still gets it.
class RestoreKeyMonitor : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KeyMonitor)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
public:
    explicit RestoreKeyMonitor(QObject* parent = nullptr);
    ~RestoreKeyMonitor() override;

    bool isActive() const { return m_active; }
    void setActive(bool active);
    // Removes the monitor; the same as going inactive.
    Q_INVOKABLE void stop() { setActive(false); }

Q_SIGNALS:
    void activeChanged();
    void keyPressed(int key, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_active = false;
};

} // namespace tarnwick

#pragma once

#include <QObject>
#include <QVariant>

namespace tarnwick {

// One window-wide modal overlay; the shell draws `content` (a view component and its data) over the main window
// while it is presented. Main thread only.
class WindowOverlay : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QVariant content READ content NOTIFY contentChanged)
public:
    static WindowOverlay& shared();

    explicit WindowOverlay(QObject* parent = nullptr);

    // Presenting again replaces the content.
    Q_INVOKABLE void present(const QVariant& content);
    Q_INVOKABLE void dismiss();

    bool isPresented() const { return m_isPresented; }
    QVariant content() const { return m_content; }

Q_SIGNALS:
    void isPresentedChanged();
    void contentChanged();

private:
    bool m_isPresented = false;
    QVariant m_content;
};

} // namespace tarnwick

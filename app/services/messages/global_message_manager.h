#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace tarnwick {

// The one global toast: a short success or failure line that hides itself after a while; a newer toast replaces
// the one on screen and restarts the timer. Main thread only.
class GlobalMessageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool isSuccess READ isSuccess NOTIFY isSuccessChanged)
public:
    static GlobalMessageManager& shared();

    explicit GlobalMessageManager(QObject* parent = nullptr);

    Q_INVOKABLE void show(const QString& message, bool isSuccess, double duration);
    // Hides at once; the text and style stay for the next time.
    Q_INVOKABLE void dismiss();

    bool isPresented() const { return m_isPresented; }
    QString message() const { return m_message; }
    bool isSuccess() const { return m_isSuccess; }

Q_SIGNALS:
    void isPresentedChanged();
    void messageChanged();
    void isSuccessChanged();

private:
    QCoro::Task<void> dismissAfter(double seconds, quint64 generation);
    void setPresented(bool presented);

    bool m_isPresented = false;
    QString m_message;
    bool m_isSuccess = true;
    // Each show or dismiss starts a new generation; a timer of an older one does nothing.
    quint64 m_generation = 0;
};

} // namespace tarnwick

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace tarnwick {

// The one global toast: a short success, partial or failure line that hides itself after a while; a newer toast
// replaces the one on screen and restarts the timer. Main thread only.
class GlobalMessageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool isSuccess READ isSuccess NOTIFY isSuccessChanged)
    Q_PROPERTY(bool isPartial READ isPartial NOTIFY isPartialChanged)
public:
    static GlobalMessageManager& shared();

    explicit GlobalMessageManager(QObject* parent = nullptr);

    Q_INVOKABLE void show(const QString& message, bool isSuccess, double duration);
    // For an outcome where some of the work was done and some failed: neither the success nor the failure look, and
    // isSuccess is false.
    void showPartial(const QString& message, double duration);
    // Hides at once; the text and style stay for the next time.
    Q_INVOKABLE void dismiss();

    bool isPresented() const { return m_isPresented; }
    QString message() const { return m_message; }
    bool isSuccess() const { return m_isSuccess; }
    bool isPartial() const { return m_isPartial; }

Q_SIGNALS:
    void isPresentedChanged();
    void messageChanged();
    void isSuccessChanged();
    void isPartialChanged();

private:
    void present(const QString& message, bool isSuccess, bool isPartial, double duration);
    QCoro::Task<void> dismissAfter(double seconds, quint64 generation);
    void setPresented(bool presented);

    bool m_isPresented = false;
    QString m_message;
    bool m_isSuccess = true;
    bool m_isPartial = false;
    // Each show or dismiss starts a new generation; a timer of an older one does nothing.
    quint64 m_generation = 0;
};

} // namespace tarnwick

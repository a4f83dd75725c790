#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace tarnwick {

// The owner's confirmation inside the application, where the system cannot ask for it: a request the window shows
// as a dialog that needs a deliberate act (holding a button) to confirm. Main thread only.
//
// One request at a time: a new one ends the one still shown as refused.
class InAppConfirmation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString reason READ reason NOTIFY isPresentedChanged)

public:
    explicit InAppConfirmation(QObject* parent = nullptr);
    static InAppConfirmation& shared();

    bool isPresented() const { return m_isPresented; }
    // What is to be confirmed, completing "Authentication is required to …".
    QString reason() const { return m_reason; }

    // Shows the request and ends with the user's answer: true only after confirm().
    QCoro::Task<bool> ask(QString reason);

    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void isPresentedChanged();
    void answered(quint64 request, bool confirmed);

private:
    void answer(bool confirmed);

    bool m_isPresented = false;
    QString m_reason;
    quint64 m_request = 0;
};

} // namespace tarnwick

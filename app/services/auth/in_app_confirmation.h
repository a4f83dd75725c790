#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <map>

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
    // A question still waiting is answered no.
    ~InAppConfirmation() override;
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

private:
    // Suspends the asking coroutine until its request is answered.
    struct Answer {
        InAppConfirmation* owner;
        quint64 request;
        bool confirmed = false;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { owner->m_waiting[request] = { waiting, this }; }
        bool await_resume() const noexcept { return confirmed; }
    };
    struct Waiting {
        std::coroutine_handle<> coroutine;
        Answer* answer;
    };

    void answer(bool confirmed);
    void resume(quint64 request, bool confirmed);

    bool m_isPresented = false;
    QString m_reason;
    quint64 m_request = 0;
    std::map<quint64, Waiting> m_waiting;
};

} // namespace tarnwick

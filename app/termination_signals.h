#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarnwick {

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C) into a normal quit on the main thread, so that
// the quit path persists its state. The handler only writes a byte to a socket pair.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tarnwick

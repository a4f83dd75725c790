#pragma once

#include <QString>

namespace tarnwick {

// A synchronous trigger of a scheduled backup inside this process: posts the run request on the default
// notification centre and waits for the handler's acknowledgement and then for the upload reconciliation notice.
class SchedulerTestShim {
public:
    static QString runBackupRequestedName();
    static QString runBackupHandlerAckName();
    static QString uploadsReconciledName();

    // Blocks the calling thread for up to ackTimeout + reconcileTimeout seconds; true only when both answers came in
    // time. Never call it on the thread that has to deliver the answers.
    static bool triggerAndWait(double ackTimeout, double reconcileTimeout);
};

} // namespace tarnwick

#pragma once

#include <memory>
#include <vector>

namespace tarnwick {

// One transfer of the Drive upload session that can be held and resumed.
class UploadSessionTask {
public:
    virtual ~UploadSessionTask() = default;
    virtual bool isSuspended() const = 0;
    virtual void resume() = 0;
};

// The Drive upload manager's session as the wake and network handler sees it: its transfers, in order.
class UploadSession {
public:
    virtual ~UploadSession() = default;
    virtual std::vector<std::shared_ptr<UploadSessionTask>> allTasks() = 0;
};

} // namespace tarnwick

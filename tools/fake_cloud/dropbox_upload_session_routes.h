#pragma once

#include "tools/fake_cloud/dropbox_auth.h"
#include "tools/fake_cloud/dropbox_session_state.h"
#include "tools/fake_cloud/router.h"

#include <QJsonObject>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace tarnwick::fakecloud {

struct CloudState;
struct DropboxAppendRequest;
struct UploadSession;

// Dropbox upload sessions on the content host: "files/upload_session/start", "…/append_v2" and "…/finish".
//
// A sequential session takes its bytes in order: every append names the offset the session has reached (else
// "incorrect_offset" with the right one), start and finish may carry bytes, and the finish stores what was sent.
// A concurrent session ("session_type": "concurrent") takes its bytes only through appends, at offsets that are
// multiples of 4 MiB and, except for the closing append, in whole 4 MiB blocks; the blocks may come in parallel and
// in any order. The closing append fixes the size, no append is taken after it, and the finish needs the session
// closed, its offset equal to the size and every block present.
//
// Session records live in the shared session store (provider "dropbox"), so the control API lists and expires them;
// an expired session answers "not_found".
class DropboxUploadSessionRoutes {
public:
    explicit DropboxUploadSessionRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);
    // Opens a sequential session that already holds a finished blob (a failed "files/upload" hands its bytes over
    // so that the client can store them with a finish).
    QString openWithBlob(const DropboxCaller& caller, const QString& blobId, qint64 size, const QString& contentHash);
    // The session as the control API shows it; nullopt when there is no Dropbox session of that id.
    std::optional<QJsonObject> describe(const QString& sessionId);
    void reset();

    static constexpr qint64 maximumPayload = 150LL * 1024 * 1024;

private:
    void start(Exchange& exchange);
    void append(Exchange& exchange);
    // Answers and gives null when the session takes no append (any more); its mutex must be held.
    DropboxSessionState* openForAppend(Exchange& exchange, UploadSession& session);
    void appendInOrder(Exchange& exchange, const DropboxAppendRequest& request, DropboxSessionState& state);
    void appendBlocks(Exchange& exchange, const DropboxAppendRequest& request, DropboxSessionContent* content,
        const std::set<qint64>& heldBlocks);
    void finish(Exchange& exchange);
    void assemble(DropboxSessionState& state);

    // The session of a cursor when it is a Dropbox session of the caller's account.
    std::shared_ptr<UploadSession> find(const QString& sessionId, const DropboxCaller& caller) const;
    // The Dropbox state of a session; the session's mutex must be held.
    std::shared_ptr<DropboxSessionState> stateOf(UploadSession& session);
    // Writes the state into the session's record; the session's mutex must be held.
    void mirror(UploadSession& session, const DropboxSessionState& state);
    // Drops the state and the bytes of a session that ended; the session's mutex must be held.
    void forget(UploadSession& session);

    CloudState& m_state;
    std::mutex m_mutex;
    std::map<QString, std::shared_ptr<DropboxSessionState>> m_sessions;
};

} // namespace tarnwick::fakecloud

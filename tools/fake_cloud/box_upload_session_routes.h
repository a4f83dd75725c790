#pragma once

#include "tools/fake_cloud/router.h"

#include <QJsonObject>

#include <memory>

namespace tarnwick::fakecloud {

class BoxSettings;
struct BoxCaller;
struct CloudState;
struct UploadSession;

// Box's chunked uploads on the upload host (paths with or without the leading "/api"):
//   POST   /api/2.0/files/upload_sessions              {"folder_id", "file_size", "file_name"}: a session, 201
//   POST   /api/2.0/files/{id}/upload_sessions         {"file_size", "file_name"?}: a session for a new version
//   GET    /api/2.0/files/upload_sessions/{sid}        the session: part_size, total_parts, num_parts_processed…
//   PUT    /api/2.0/files/upload_sessions/{sid}        one part: "Content-Range: bytes first-last/file_size" and
//                                                      "Digest: sha=<Base64 SHA-1 of the part>"; answers the part
//   GET    /api/2.0/files/upload_sessions/{sid}/parts  the parts held, by offset ("offset", "limit")
//   POST   /api/2.0/files/upload_sessions/{sid}/commit {"parts": [...], "attributes"?} with "Digest: sha=<Base64
//                                                      SHA-1 of the whole file>": 201 with the file, or 202 with
//                                                      "Retry-After" while it is "processing"
//   DELETE /api/2.0/files/upload_sessions/{sid}        aborts the session, 204
// Sessions take files from the minimum session size on; the part size is the fake's (BoxSettings), whatever the
// client asks for. Every part starts at a multiple of it and all but the last are exactly that long (416 otherwise);
// a part whose bytes do not match its digest is refused (400 "digest_mismatch"), one sent again with the same bytes
// is answered as before, one with other bytes for a range already held is refused (409). The commit must list
// exactly parts the session holds, covering the whole file.
class BoxUploadSessionRoutes {
public:
    BoxUploadSessionRoutes(CloudState& state, BoxSettings& settings)
        : m_state(state)
        , m_settings(settings)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void create(Exchange& exchange, bool newVersion);
    void status(Exchange& exchange);
    void uploadPart(Exchange& exchange);
    void listParts(Exchange& exchange);
    void commit(Exchange& exchange);
    void abort(Exchange& exchange);
    // The caller's open session named in the path; answered 404 (or the status it expired with) when there is none.
    std::shared_ptr<UploadSession> openSession(Exchange& exchange, const BoxCaller& caller);
    void answerCommitted(Exchange& exchange, const BoxCaller& caller, const UploadSession& session);
    // Whether the commit was told to come back later because the parts are still being assembled.
    bool answeredStillProcessing(Exchange& exchange, UploadSession& session);
    struct AssembledFile {
        QJsonObject attributes;
        QString sha1Hex;
    };
    void commitAssembledFile(
        Exchange& exchange, const BoxCaller& caller, UploadSession& session, const AssembledFile& file);
    static QJsonObject sessionResource(const Exchange& exchange, const UploadSession& session);

    CloudState& m_state;
    BoxSettings& m_settings;
};

} // namespace tarnwick::fakecloud

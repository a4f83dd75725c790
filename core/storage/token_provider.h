#pragma once

#include <QCoroTask>
#include <QString>

namespace tarnwick {

// An asynchronous source of access tokens. Errors are thrown as exceptions deriving from tarnwick::Error.
class TokenProvider {
public:
    virtual ~TokenProvider() = default;

    // A currently valid access token; when and how it is renewed first is the implementation's affair.
    virtual QCoro::Task<QString> accessToken() = 0;
    // Forces a refresh of the token.
    virtual QCoro::Task<void> refresh() = 0;
};

} // namespace tarnwick

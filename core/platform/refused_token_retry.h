#pragma once

#include "core/cancellation_token.h"
#include "core/platform/http_reply.h"
#include "core/platform/provider_request.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// A request whose bearer token the provider refuses (401) goes once more with the token the sign-in gives instead,
// so that a refused token is never sent twice and a renewed sign-in never fails the step it was renewed for. Each
// provider sends every request of its API through here with its own renewal.
class RefusedTokenRetry {
public:
    // The token to send instead of `refused`; nothing when the sign-in is over, and the refusal then stands. A
    // renewal that gets no answer throws, and the request fails with that error.
    using Renew = std::function<QCoro::Task<std::optional<QString>>(QString refused)>;

    RefusedTokenRetry() = delete;

    // ProviderNetwork::send(), and on a 401 to a request with a bearer token, the same request once more (its body
    // from the first byte) with the renewed token.
    static QCoro::Task<HttpReply> send(ProviderRequest request, Renew renew, CancellationToken cancellation = {});
};

// The process's sign-in of one provider (GoogleAuthService, BoxAuthProvider), whose tokenReplacing(refused) renews
// the tokens its API refuses: installed by the provider's registration and held weakly. Main thread.
template <typename SignIn> class TokenRenewal {
public:
    TokenRenewal() = delete;

    static void install(std::weak_ptr<SignIn> signIn) { installed() = std::move(signIn); }

    // The installed sign-in's replacement for `refused`; nothing without one, and the refusal then stands.
    static QCoro::Task<std::optional<QString>> replacementFor(QString refused)
    {
        const std::shared_ptr<SignIn> signIn = installed().lock();
        if (!signIn)
            co_return std::nullopt;
        auto renewing = signIn->tokenReplacing(std::move(refused));
        const std::optional<QString> replacement = co_await std::move(renewing);
        co_return replacement;
    }

private:
    static std::weak_ptr<SignIn>& installed()
    {
        static std::weak_ptr<SignIn> signIn;
        return signIn;
    }
};

} // namespace tarnwick

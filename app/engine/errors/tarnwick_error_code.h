#pragma once

namespace tarnwick {

// The domain of the errors built by makeTarnwickError().
inline constexpr auto tarnwickErrorDomain = "Tarnwick";

// Codes of errors in the "Tarnwick" domain.
enum class TarnwickErrorCode : int {
    badRequest = 400, // invalid data or request, a failed remote operation, an unregistered provider
    unauthorized = 401, // not signed in, authentication failed, token rejected
    notFound = 404, // a remote folder or configuration file that does not exist
    localFile = 1, // a local file that cannot be opened or sized, a temporary file that cannot be made
    tokenUnavailable = 2, // no access token can be had
    containerUnavailable = 3, // the shared container cannot be found
    invalidParent = 4, // an upload refused because its parent folder id is unusable
    notImplemented = 501, // an operation a provider driver does not implement
};

} // namespace tarnwick

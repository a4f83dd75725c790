#pragma once

#include <QLatin1String>

namespace tarnwick {

// The retry tunables of uploads in the shared preferences, read anew at every call so a change applies at once.
class UploadRetrySettings {
public:
    UploadRetrySettings() = delete;

    static constexpr QLatin1String uploadBaseRetryDelayKey { "app.uploadBaseRetryDelay" };
    static constexpr QLatin1String maxUploadRetriesKey { "app.maxUploadRetries" };

    // Seconds; the stored number as it is, 0.5 when unset or not a number.
    static double uploadBaseRetryDelay();
    // The stored number as it is, 6 when unset or not a number.
    static int maxUploadRetries();
};

} // namespace tarnwick

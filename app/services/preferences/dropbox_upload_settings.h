#pragma once

#include <QLatin1String>
#include <QString>

namespace tarnwick {

// The Dropbox upload tunables in the shared preferences. Only the parallel transfer limit changes a transfer; the
// other three are stored and shown by the settings screens.
class DropboxUploadSettings {
public:
    DropboxUploadSettings() = delete;

    static constexpr QLatin1String parallelTransferLimitKey { "app.dropbox.parallelTransferLimit" };
    static constexpr QLatin1String smallFileOptimizationKey { "app.dropbox.smallFileOptimization" };
    static constexpr QLatin1String commitRateKey { "app.dropbox.commitRate" };
    static constexpr QLatin1String deepIntegrityCheckIntervalKey { "app.dropbox.deepIntegrityCheckInterval" };

    // 10 when unset; at most 30 (setter: 1...30).
    static int parallelTransferLimit();
    static void setParallelTransferLimit(int value);

    // true when unset.
    static bool smallFileOptimization();
    static void setSmallFileOptimization(bool value);

    // "immediate" when no text is stored, else the stored text; the setter keeps only "batch" or "immediate".
    static QString commitRate();
    static void setCommitRate(const QString& value);

    // "off", "weekly" or "monthly"; "monthly" otherwise.
    static QString deepIntegrityCheckInterval();
    static void setDeepIntegrityCheckInterval(const QString& value);
};

} // namespace tarnwick

#include "tests/app/services/shared_log.h"

#include "app/services/app_logger.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// Starts the shared logger before any test points the container elsewhere.
class SharedLoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { AppLogger::shared(); }
};

[[maybe_unused]] ::testing::Environment* const sharedLoggerEnvironment
    = ::testing::AddGlobalTestEnvironment(new SharedLoggerEnvironment);

} // namespace

QString sharedLogContents()
{
    AppLogger::shared().flush();
    return QString::fromUtf8(readFile(AppLogger::shared().fileURL()));
}

} // namespace tarnwick::test

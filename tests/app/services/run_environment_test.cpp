#include "app/services/run_environment.h"

#include "core/platform/preview_mode.h"

#include "tests/support/temp_environment.h"

#include <QCoreApplication>

#include <cerrno>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

constexpr const char* previewVariables[]
    = { "ENABLE_PREVIEWS", "XCODE_RUNNING_FOR_PREVIEWS", "XCODE_RUNNING_FOR_PLAYGROUNDS", "XPC_SERVICE_NAME" };

} // namespace

TEST(RunEnvironment, OnlyEnablePreviewsSetToOneMeansPreviews)
{
    struct Case {
        const char* variable;
        const char* value;
        bool previews;
    };
    const std::vector<Case> cases {
        { "ENABLE_PREVIEWS", "1", true },
        { "ENABLE_PREVIEWS", "0", false },
        { "ENABLE_PREVIEWS", "", false },
        { "ENABLE_PREVIEWS", "true", false },
        { "ENABLE_PREVIEWS", " 1", false },
        { "ENABLE_PREVIEWS", "1\n", false },
        { "XCODE_RUNNING_FOR_PREVIEWS", "1", false },
        { "XCODE_RUNNING_FOR_PLAYGROUNDS", "1", false },
        { "XPC_SERVICE_NAME", "application.com.apple.dt.Xcode.Previews.123", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=\"" + c.value + "\"");
        test::TempEnvironment env;
        for (const char* variable : previewVariables)
            qunsetenv(variable);
        env.set(c.variable, c.value);
        EXPECT_EQ(isRunningForPreviews(), c.previews);
        // The core library's stores decide by the very same rule.
        EXPECT_EQ(PreviewMode::isActive(), c.previews);
    }
}

TEST(RunEnvironment, AProcessNameNeverMakesAPreview)
{
    test::TempEnvironment env;
    qunsetenv("ENABLE_PREVIEWS");
    char* const original = program_invocation_short_name;
    char renamed[] = "TarnwickPreviewHost";
    program_invocation_short_name = renamed;
    const QString applicationName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("TarnwickPreviewHost"));
    const bool previews = isRunningForPreviews() || PreviewMode::isActive();
    QCoreApplication::setApplicationName(applicationName);
    program_invocation_short_name = original;
    EXPECT_FALSE(previews);
}

TEST(RunEnvironment, UnitTestMarkerCountsEvenWhenEmpty)
{
    test::TempEnvironment env;
    env.set(unitTestMarkerVariable, "");
    EXPECT_TRUE(isRunningUnitTests());
    qunsetenv(unitTestMarkerVariable);
    EXPECT_FALSE(isRunningUnitTests());
}

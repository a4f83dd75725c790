#include "app/services/run_environment.h"

#include "tests/support/temp_environment.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

constexpr const char* previewVariables[]
    = { "XCODE_RUNNING_FOR_PREVIEWS", "ENABLE_PREVIEWS", "XCODE_RUNNING_FOR_PLAYGROUNDS", "XPC_SERVICE_NAME" };

} // namespace

TEST(RunEnvironment, PreviewVariablesAreReadAsTheirOwnRulesSay)
{
    struct Case {
        const char* variable;
        const char* value;
        bool previews;
    };
    const std::vector<Case> cases {
        { "XCODE_RUNNING_FOR_PREVIEWS", "1", true },
        { "XCODE_RUNNING_FOR_PREVIEWS", " False ", false },
        { "XCODE_RUNNING_FOR_PREVIEWS", "no", false },
        { "XCODE_RUNNING_FOR_PREVIEWS", "", false },
        { "ENABLE_PREVIEWS", "0", true },
        { "ENABLE_PREVIEWS", "", false },
        { "XCODE_RUNNING_FOR_PLAYGROUNDS", "0", false },
        { "XCODE_RUNNING_FOR_PLAYGROUNDS", "0 ", true },
        { "XPC_SERVICE_NAME", "application.com.apple.dt.Xcode.Previews.123", true },
        { "XPC_SERVICE_NAME", "0", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=\"" + c.value + "\"");
        test::TempEnvironment env;
        for (const char* variable : previewVariables)
            qunsetenv(variable);
        env.set(c.variable, c.value);
        EXPECT_EQ(isRunningForPreviews(), c.previews);
    }
}

TEST(RunEnvironment, ProcessNamedForPreviewsIsAPreviewWhateverItsEnvironment)
{
    char* const original = program_invocation_short_name;
    char renamed[] = "TarnwickPreviewHost";
    program_invocation_short_name = renamed;
    const bool previews = isRunningForPreviews();
    program_invocation_short_name = original;
    EXPECT_TRUE(previews);
}

TEST(RunEnvironment, UnitTestMarkerCountsEvenWhenEmpty)
{
    test::TempEnvironment env;
    env.set(unitTestMarkerVariable, "");
    EXPECT_TRUE(isRunningUnitTests());
    qunsetenv(unitTestMarkerVariable);
    EXPECT_FALSE(isRunningUnitTests());
}

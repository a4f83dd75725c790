// The owner's check: without polkit (no system bus here) the question goes to the confirmation inside the window,
// and only a deliberate confirmation grants it.

#include "app/services/auth/device_authenticator.h"
#include "app/services/auth/in_app_confirmation.h"
#include "app/services/auth/system_device_authenticator.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class DeviceAuthenticatorTest : public ::testing::Test {
protected:
    DeviceAuthenticatorTest()
    {
        // No system bus: polkit cannot be asked.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    }

    // Answers the confirmation once it is presented.
    void answerWhenPresented(bool confirm)
    {
        QObject::connect(&confirmation, &InAppConfirmation::isPresentedChanged, &confirmation, [this, confirm] {
            if (!confirmation.isPresented())
                return;
            reasons.append(confirmation.reason());
            QTimer::singleShot(0, &confirmation, [this, confirm] {
                if (confirm)
                    confirmation.confirm();
                else
                    confirmation.cancel();
            });
        });
    }

    InAppConfirmation confirmation;
    SystemDeviceAuthenticator authenticator { confirmation };
    QStringList reasons;
};

TEST_F(DeviceAuthenticatorTest, WithoutPolkitOnlyTheConfirmationInTheWindowGrantsIt)
{
    answerWhenPresented(true);
    EXPECT_TRUE(runTask(authenticator.authenticate(QStringLiteral("disable your encryption settings"))));
    EXPECT_EQ(reasons, QStringList({ "disable your encryption settings" }));
    EXPECT_FALSE(confirmation.isPresented());
}

TEST_F(DeviceAuthenticatorTest, ACancelledConfirmationRefuses)
{
    answerWhenPresented(false);
    EXPECT_FALSE(runTask(authenticator.authenticate(QStringLiteral("Disconnect from Dropbox"))));
}

TEST_F(DeviceAuthenticatorTest, ANewerQuestionRefusesTheOneStillShown)
{
    auto first = confirmation.ask(QStringLiteral("enable God Mode (Advanced Overrides)"));
    auto second = confirmation.ask(QStringLiteral("Disconnect from Box"));
    EXPECT_EQ(confirmation.reason(), u"Disconnect from Box");
    confirmation.confirm();
    EXPECT_FALSE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    // Answers without a question change nothing.
    confirmation.confirm();
    EXPECT_FALSE(confirmation.isPresented());
}

} // namespace
} // namespace tarnwick::test

#pragma once

// The Google account the benchmarks against the fake cloud sign in with: a token the fake issued, valid for a week,
// with the two Drive scopes the application asks for.

#include "app/providers/google_drive/google_user.h"
#include "core/clock.h"
#include "tests/support/fake_cloud_process.h"

namespace tarnwick::bench {

inline GoogleUser signedInGoogleUser(const QString& accessToken)
{
    GoogleUser user;
    user.userID = QStringLiteral("1");
    user.accessToken = accessToken;
    user.accessTokenExpiry = Clock::shared().now().addDays(7);
    user.grantedScopes = { test::FakeCloudProcess::driveAppDataScope, test::FakeCloudProcess::driveFileScope };
    return user;
}

} // namespace tarnwick::bench

#include "app/services/app_properties.h"
#include "app/services/preferences/getting_started_guide.h"

#include "tests/app/services/shared_log.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(GettingStartedGuide, WithoutASiteTheGuideIsUnavailableAndOpeningSaysWhy)
{
    const QString key = QString::fromLatin1(AppProperties::websiteURLKey);
    AppProperties::setOverrideForTesting(key, QString());
    EXPECT_FALSE(GettingStartedGuide::isAvailable());
    GettingStartedGuide::open();
    AppProperties::setOverrideForTesting(key, std::nullopt);

    const QString log = test::sharedLogContents();
    EXPECT_TRUE(log.contains(u"[GettingStartedGuide] No product web site is configured")) << log.toStdString();
    EXPECT_FALSE(log.contains(u"[GettingStartedGuide] Opened")) << log.toStdString();
}

TEST(GettingStartedGuide, AConfiguredSiteMakesTheGuideAvailable)
{
    const QString key = QString::fromLatin1(AppProperties::websiteURLKey);
    AppProperties::setOverrideForTesting(key, QStringLiteral("https://tarnwick.example"));
    EXPECT_TRUE(GettingStartedGuide::isAvailable());
    AppProperties::setOverrideForTesting(key, std::nullopt);
}

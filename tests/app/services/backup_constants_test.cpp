#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"

#include "core/platform/shared_defaults.h"
#include "tests/support/temp_environment.h"

#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Puts a property back as it was when the test ends.
class PropertyOverride {
public:
    PropertyOverride(const char* key, QVariant value)
        : m_key(QString::fromLatin1(key))
    {
        AppProperties::setOverrideForTesting(m_key, std::move(value));
    }
    ~PropertyOverride() { AppProperties::setOverrideForTesting(m_key, std::nullopt); }

private:
    QString m_key;
};

} // namespace

TEST(BackupConstants, IdentifiersFallBackOnlyWhenThePropertyIsMissingOrNotAText)
{
    struct Case {
        const char* name;
        QVariant stored;
        QString expected;
    };
    const std::vector<Case> cases {
        { "absent", QVariant(), QStringLiteral("group.com.quorvane.Tarnwick") },
        { "number", QVariant(42), QStringLiteral("group.com.quorvane.Tarnwick") },
        { "empty text", QVariant(QString()), QString() },
        { "text", QVariant(QStringLiteral("group.example")), QStringLiteral("group.example") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyOverride override(AppProperties::appGroupIdentifierKey, c.stored);
        EXPECT_EQ(BackupConstants::appGroupIdentifier(), c.expected);
    }
    EXPECT_EQ(BackupConstants::helperAppBundleIdentifier(), u"com.quorvane.Tarnwick-Helper");
    EXPECT_EQ(BackupConstants::mainAppBundleIdentifier(), u"com.quorvane.Tarnwick");
}

TEST(BackupConstants, EnvironmentReplacesACompiledInProperty)
{
    test::TempEnvironment env;
    env.set("TARNWICK_PROPERTY_HelperAppBundleIdentifier", "com.example.Helper");
    EXPECT_EQ(BackupConstants::helperAppBundleIdentifier(), u"com.example.Helper");
}

TEST(BackupConstants, SecretsAreNeverCompiledIn)
{
    EXPECT_FALSE(AppProperties::value(QString::fromLatin1(AppProperties::boxClientSecretKey)).isValid());
}

TEST(BackupConstants, NotificationNamesAreTheMainIdentifierWithTheirSuffix)
{
    const std::vector<std::pair<QString, const char*>> names {
        { BackupConstants::runBackupDarwin(), ".runBackupDarwin" },
        { BackupConstants::runAuditReportDarwin(), ".runAuditReportDarwin" },
        { BackupConstants::schedulerPrefsChangedDarwin(), ".schedulerPrefsChangedDarwin" },
        { BackupConstants::menuBarIconPreferenceChangedDarwin(), ".menuBarIconPreferenceChangedDarwin" },
        { BackupConstants::showReportsTabDarwin(), ".showReportsTabDarwin" },
        { BackupConstants::showMainWindowDarwin(), ".showMainWindowDarwin" },
        { BackupConstants::backupProcessDidFinishDarwin(), ".backupProcessDidFinishDarwin" },
        { BackupConstants::runBackupDistributed(), ".runBackupDistributed" },
    };
    for (const auto& [name, suffix] : names)
        EXPECT_EQ(name, QStringLiteral("com.quorvane.Tarnwick") + QLatin1String(suffix));
}

TEST(BackupConstants, ConcurrentFirstUsesSeeOneName)
{
    QList<QFuture<const QString*>> lookups;
    for (int i = 0; i < 8; ++i)
        lookups.append(QtConcurrent::run([] { return &BackupConstants::showMainWindowDarwin(); }));
    for (auto& lookup : lookups)
        EXPECT_EQ(lookup.result(), lookups.first().result());
}

TEST(BackupConstants, PagesKeepTheirPathsBelowTheConfiguredSite)
{
    PropertyOverride site(AppProperties::websiteURLKey, QStringLiteral("https://example.org/"));
    EXPECT_EQ(BackupConstants::websiteURL(), u"https://example.org/");
    EXPECT_EQ(BackupConstants::gettingStartedURL(), u"https://example.org/start");
    EXPECT_EQ(BackupConstants::termsURL(), u"https://example.org/terms");
    EXPECT_EQ(BackupConstants::privacyURL(), u"https://example.org/privacy");
    EXPECT_EQ(BackupConstants::acknowledgementsURL(), u"https://example.org/acknowledgements.txt");
}

TEST(BackupConstants, WithoutAUsableSiteNoPageIsBuilt)
{
    struct Case {
        const char* name;
        QVariant site;
    };
    const std::vector<Case> cases {
        { "empty", QString() },
        { "relative", QStringLiteral("tarnwick.example") },
        { "no host", QStringLiteral("https://") },
        { "not a web address", QStringLiteral("file:///srv/site") },
        { "not a text", QVariant(7) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyOverride site(AppProperties::websiteURLKey, c.site);
        EXPECT_FALSE(BackupConstants::hasWebsite());
        for (const QString& page : { BackupConstants::gettingStartedURL(), BackupConstants::termsURL(),
                 BackupConstants::privacyURL(), BackupConstants::acknowledgementsURL() })
            EXPECT_TRUE(page.isEmpty()) << page.toStdString();
    }
    PropertyOverride site(AppProperties::websiteURLKey, QStringLiteral("http://localhost:8080"));
    EXPECT_TRUE(BackupConstants::hasWebsite());
    EXPECT_EQ(BackupConstants::termsURL(), u"http://localhost:8080/terms");
}

TEST(BackupConstants, SharedDefaultsFallBackToTheStandardPreferencesSilently)
{
    test::TempEnvironment env;
    test::writeFile(env.path(QStringLiteral("file")), "x");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("file/container"))));
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    EXPECT_EQ(&defaults, &SharedDefaults::standard());
    defaults.setValue(BackupConstants::schedulerModeKey, QStringLiteral("Daily"));
    EXPECT_EQ(SharedDefaults::standard().stringValue(BackupConstants::schedulerModeKey), u"Daily");
}

TEST(BackupConstants, SharedDefaultsAreTheContainerSuiteWhenItExists)
{
    test::TempEnvironment env;
    EXPECT_EQ(BackupConstants::sharedDefaults().filePath(), env.container() + QStringLiteral("/preferences.json"));
}

#include "helper/helper_identifiers.h"

#include "app/services/app_properties.h"

#include "tests/helper/helper_test_support.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using helper::HelperIdentifiers;

namespace {

// Restores a property's value when it goes away.
class PropertyOverride {
public:
    PropertyOverride(const char* key, QVariant value)
        : m_key(QString::fromLatin1(key))
        , m_previous(AppProperties::value(m_key))
    {
        AppProperties::setOverrideForTesting(m_key, std::move(value));
    }
    ~PropertyOverride() { AppProperties::setOverrideForTesting(m_key, m_previous); }

private:
    QString m_key;
    QVariant m_previous;
};

} // namespace

TEST(HelperIdentifiers, PropertiesAreUsedWhenTheyAreTextElseTheDefaults)
{
    struct Case {
        const char* label;
        QVariant value; // invalid: the key is absent
        QString expectedGroup;
    };
    const std::vector<Case> cases {
        { "absent", QVariant(), QStringLiteral("group.com.quorvane.Tarnwick") },
        { "a number", QVariant(42), QStringLiteral("group.com.quorvane.Tarnwick") },
        { "a text", QVariant(QStringLiteral("group.example")), QStringLiteral("group.example") },
        { "an empty text", QVariant(QStringLiteral("")), QStringLiteral("") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PropertyOverride group(AppProperties::appGroupIdentifierKey, c.value);
        EXPECT_EQ(HelperIdentifiers::resolveAppGroupIdentifier(), c.expectedGroup);
    }
    {
        PropertyOverride main(AppProperties::mainAppBundleIdentifierKey, QVariant());
        EXPECT_EQ(HelperIdentifiers::resolveMainAppBundleIdentifier(), QStringLiteral("com.quorvane.Tarnwick"));
    }
    PropertyOverride main(AppProperties::mainAppBundleIdentifierKey, QStringLiteral("org.example.App"));
    EXPECT_EQ(HelperIdentifiers::resolveMainAppBundleIdentifier(), QStringLiteral("org.example.App"));
}

TEST(HelperIdentifiers, NamesAreTheApplicationIdentifierWithTheirSuffixFixedAtFirstUse)
{
    test::useOwnMainAppIdentifier();
    const QString base = test::ownMainAppIdentifier();
    EXPECT_EQ(HelperIdentifiers::runBackupDarwinName(), base + QStringLiteral(".runBackupDarwin"));
    EXPECT_EQ(HelperIdentifiers::runAuditReportDarwinName(), base + QStringLiteral(".runAuditReportDarwin"));
    EXPECT_EQ(
        HelperIdentifiers::schedulerPrefsChangedDarwinName(), base + QStringLiteral(".schedulerPrefsChangedDarwin"));
    EXPECT_EQ(HelperIdentifiers::menuBarIconPreferenceChangedDarwinName(),
        base + QStringLiteral(".menuBarIconPreferenceChangedDarwin"));
    EXPECT_EQ(HelperIdentifiers::showReportsTabDarwinName(), base + QStringLiteral(".showReportsTabDarwin"));
    EXPECT_EQ(HelperIdentifiers::showMainWindowDarwinName(), base + QStringLiteral(".showMainWindowDarwin"));

    PropertyOverride changed(AppProperties::mainAppBundleIdentifierKey, QStringLiteral("org.example.Later"));
    EXPECT_EQ(HelperIdentifiers::runBackupDarwinName(), base + QStringLiteral(".runBackupDarwin"));
}

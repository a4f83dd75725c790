#pragma once

#include "run_backup_program_fixture.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace tarnwick::test {

struct CloudProvider {
    const char* name;
    QString displayName;
    // The fake's routes that store a file, of any kind (a prefix for Drive's many).
    QStringList uploadRoutes;
};

void PrintTo(const CloudProvider& provider, std::ostream* out);

extern const CloudProvider googleDriveProvider;
extern const CloudProvider dropboxProvider;
extern const CloudProvider boxProvider;

// The scheduled backup with the real programs on one provider of the parameter: its account signed in as a
// returning user, with a refresh token each (Box's through the token-exchange backend), and the fake cloud's
// requests that check whether a remote item still exists, for faults on them.
class RunBackupOnEachProvider : public RunBackupProgramFixture, public ::testing::WithParamInterface<CloudProvider> {
protected:
    static const QString email;

    void SetUp() override;

    // Signs the account in again, as SetUp() did: tokens of its own in the keyring.
    void signIn();

    bool isDrive() const { return is("googleDrive"); }
    bool isDropbox() const { return is("dropbox"); }
    bool isBox() const { return is("box"); }

    // The backup root as the fake's tree shows it (Drive's in the application data folder).
    std::optional<QJsonObject> backupRoot() const;
    // The id of a folder directly in the backup root, as the provider names it.
    QString backedUpFolderID(const QString& name) const;
    int uploadRequests() const override;
    // Arms `fault` ("kind", "status"…) on the requests that check whether the remote item `id` still exists, the
    // first `checks` of them. Dropbox asks by path on one route for every item, so there the fault takes the run's
    // first `checks` existence checks, whichever item they ask about. Answers the fault's id.
    int faultOnCheckOf(const QString& id, QJsonObject fault, int checks = 1);

    // A token of the signed-in account, for requests the test sends itself.
    QString apiToken;

private:
    bool is(const char* name) const { return QLatin1String(GetParam().name) == QLatin1String(name); }
    // Tokens of the account for this client, with a refresh token: the access token into apiToken, the refresh
    // token answered.
    QString issueGrant(const QString& clientID, const QStringList& scopes, int expiresIn);
    void signInDropbox();
    void signInBox();

    QString m_accountID;
};

} // namespace tarnwick::test

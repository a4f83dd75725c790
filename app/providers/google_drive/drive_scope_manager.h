#pragma once

#include "app/providers/google_drive/drive_scope_error.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace tarnwick {

// Which Google scopes a Drive sign-in asks for and which it must have granted: the app-data and file scopes are
// required; a further list kept in the shared preferences is asked for but never required. Keeps no state besides
// the preferences; any thread.
class DriveScopeManager {
public:
    using ScopeError = DriveScopeError;

    static inline const QString driveAppDataScope = QStringLiteral("https://www.googleapis.com/auth/drive.appdata");
    static inline const QString driveFileScope = QStringLiteral("https://www.googleapis.com/auth/drive.file");
    static inline const QString userDefaultsKey = QStringLiteral("com.quorvane.Tarnwick.requestedScopes");

    static DriveScopeManager& shared();

    // The required scopes: app data first, then files.
    const QStringList& baseScopes() const { return m_baseScopes; }

    // The additional scopes from the shared preferences (carried over from the standard ones once); empty when
    // none or not a list of texts.
    QStringList requestedScopes() const;
    void migrateToAppGroupIfNeeded() const;

    // Throws DriveScopeError naming, in the order of baseScopes(), every required scope `granted` lacks.
    void validateGrantedScopes(const QSet<QString>& granted) const;

    static QString migratedFlagKey() { return userDefaultsKey + QStringLiteral(".migratedToAppGroup"); }

private:
    QStringList m_baseScopes { driveAppDataScope, driveFileScope };
};

} // namespace tarnwick

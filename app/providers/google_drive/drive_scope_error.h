#pragma once

#include "core/error.h"

#include <QStringList>

namespace tarnwick {

// A Google sign-in that did not grant every Drive scope the application needs.
class DriveScopeError : public Error {
public:
    static constexpr auto domainName = "DriveScopeManager.ScopeError";

    enum Code { missingPermissions = 0 };

    static DriveScopeError missingPermissionsError(QStringList missing);

    // The required scopes that were not granted, in the order they are required.
    const QStringList& missing() const { return m_missing; }

private:
    explicit DriveScopeError(QStringList missing);

    QStringList m_missing;
};

} // namespace tarnwick

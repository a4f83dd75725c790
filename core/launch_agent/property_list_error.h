#pragma once

#include "core/error.h"

namespace tarnwick {

// A property list that cannot be written (a value XML cannot carry) or read (not a well-formed property list).
class PropertyListError : public Error {
public:
    enum class Case { cannotSerialize, cannotParse };

    static PropertyListError cannotSerialize(const QString& detail);
    static PropertyListError cannotParse(const QString& detail);

    Case errorCase() const { return static_cast<Case>(code()); }

private:
    PropertyListError(Case errorCase, const QString& description);
};

} // namespace tarnwick

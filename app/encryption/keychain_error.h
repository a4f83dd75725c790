#pragma once

#include "core/error.h"

namespace tarnwick {

// Failures of the keychain item store. The status is the keyring's error code (KeychainStoreError::Code) where
// there is one, 0 otherwise; the keyring's own error is kept as the underlying error.
class KeychainError : public Error {
public:
    enum class Case { saveFailed, loadFailed, deleteFailed, notFound, invalidData };

    static constexpr auto domainName = "KeychainError";

    static KeychainError saveFailed(int status, std::exception_ptr underlying = nullptr);
    static KeychainError loadFailed(int status, std::exception_ptr underlying = nullptr);
    static KeychainError deleteFailed(int status, std::exception_ptr underlying = nullptr);
    static KeychainError notFound();
    static KeychainError invalidData();

    Case errorCase() const { return static_cast<Case>(code()); }
    int status() const { return m_status; }

private:
    KeychainError(Case errorCase, int status, const QString& description, std::exception_ptr underlying);

    int m_status;
};

} // namespace tarnwick

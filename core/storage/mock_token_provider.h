#pragma once

#include "core/storage/token_provider.h"

namespace tarnwick {

// Answers every token request with the same placeholder; refreshing does nothing. Safe from any thread.
class MockTokenProvider final : public TokenProvider {
public:
    static inline const QString placeholderToken = QStringLiteral("mock-access-token");

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> refresh() override;
};

} // namespace tarnwick

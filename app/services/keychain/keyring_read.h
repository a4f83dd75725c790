#pragma once

#include "app/services/keychain/keychain_store.h"

#include <optional>
#include <utility>

namespace tarnwick {

// What blocking keyring reads came to: their value, or the error of a keyring that could not be read (locked, no
// service answering), which says nothing about whether the items are there. Any other failure is thrown as it was.
template <typename T> struct KeyringRead {
    std::optional<T> value;
    std::optional<KeychainStoreError> unreadable;

    template <typename Read> static KeyringRead attempt(Read read)
    {
        try {
            return { read(), std::nullopt };
        } catch (...) {
            std::optional<KeychainStoreError> error = KeychainStoreError::behind(std::current_exception());
            if (!error)
                throw;
            return { std::nullopt, std::move(error) };
        }
    }
};

} // namespace tarnwick

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"
#include "corvana_sqlite/key.hpp"
#include "halvo_keyring/keyring.hpp"

namespace halvo::keyring {

// The application's identifier: the keyring service of every account's database keys.
inline constexpr std::string_view keyring_service = "net.mivo.client";

// Why the key of an account's protocol store could not be had.
struct SessionKeyError {
    enum class Kind : std::uint8_t {
        OpenFailed,           // the keyring failed to answer
        Invalid,              // the entry is not 32 bytes
        MissingForEncrypted,  // the file is encrypted and its key is gone
        KeyringLocked,
        SaveFailed,
        SavedUnverified,      // reading the new key back failed
        NotRetained,          // the keyring did not keep the new key
        GenerateFailed,
        FolderUnreadable,     // the account folder cannot be resolved
    };
    Kind kind;
    std::optional<KeyringError> cause;
    std::string detail;  // the system's text where no keyring failure stands behind

    std::string to_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SessionKeyError&, const SessionKeyError&) = default;
};

// "session-" and the 64 lower-case hexadecimal digits of the SHA-256 of the folder's canonical
// path, beside the archive's "archive-" entry of the same folder.
std::expected<std::string, SessionKeyError> session_key_account(const std::filesystem::path& account_folder);

// The key of the account's "session.db": loaded from the keyring, or made (32 random bytes),
// saved and read back once when there is none and the file is new or plain. A missing key for an
// encrypted file, or a locked or absent keyring, fails without touching the file.
std::expected<corvana_sqlite::Key, SessionKeyError> load_or_create_session_key(
    Keyring& keyring, const std::filesystem::path& account_folder);

// What the user is shown when the store does not open: "Could not open the device store: {error}".
std::string device_store_open_failure(std::string_view error);

}  // namespace halvo::keyring

template <>
struct fmt::formatter<halvo::keyring::SessionKeyError>
    : corvana_runtime::ErrorFormatter<halvo::keyring::SessionKeyError> {};

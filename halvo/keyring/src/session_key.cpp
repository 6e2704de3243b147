#include "halvo_keyring/session_key.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace halvo::keyring {

namespace {

using Kind = SessionKeyError::Kind;

SessionKeyError failure(Kind kind, std::optional<KeyringError> cause = std::nullopt, std::string detail = {}) {
    return SessionKeyError{kind, std::move(cause), std::move(detail)};
}

// An encrypted (or foreign) file: present, not empty, and without the plain SQLite header.
bool holds_encrypted_data(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    char head[16] = {};
    in.read(head, sizeof head);
    if (in.gcount() == 0) return false;
    static constexpr char plain[16] = "SQLite format 3";
    return !(in.gcount() == 16 && std::memcmp(head, plain, 16) == 0);
}

}  // namespace

std::string SessionKeyError::to_string() const {
    switch (kind) {
        case Kind::OpenFailed: return "The OS keyring could not open Mivo's device store key";
        case Kind::Invalid: return "The device store key in the OS keyring is invalid";
        case Kind::MissingForEncrypted:
            return "The device store is encrypted but its OS keyring key is missing. Restore the original keyring; "
                   "the device store has not been changed";
        case Kind::KeyringLocked: return "Unlock your OS keyring and restart Mivo";
        case Kind::SaveFailed: return "Could not save the device store key in the OS keyring";
        case Kind::SavedUnverified: return "Could not verify the saved device store key";
        case Kind::NotRetained: return "The OS keyring did not retain the device store key";
        case Kind::GenerateFailed: return "Could not generate a device store key";
        case Kind::FolderUnreadable: return fmt::format("The account folder cannot be resolved: {}", detail);
    }
    return "The OS keyring could not open Mivo's device store key";
}

std::optional<corvana_runtime::ErrorRef> SessionKeyError::source() const {
    if (cause) return corvana_runtime::ErrorRef(*cause);
    return std::nullopt;
}

std::expected<std::string, SessionKeyError> session_key_account(const std::filesystem::path& account_folder) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(account_folder, error);
    if (error) return std::unexpected(failure(Kind::FolderUnreadable, std::nullopt, error.message()));
    const std::string text = canonical.string();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return "session-" + corvana_runtime::hex_text(digest);
}

std::expected<corvana_sqlite::Key, SessionKeyError> load_or_create_session_key(
    Keyring& keyring, const std::filesystem::path& account_folder) {
    auto account = session_key_account(account_folder);
    if (!account) return std::unexpected(account.error());
    auto keyring_failure = [](Kind otherwise, KeyringError error) {
        return failure(error.kind == KeyringError::Kind::Locked ? Kind::KeyringLocked : otherwise, std::move(error));
    };

    auto loaded = keyring.load(keyring_service, *account);
    if (!loaded) return std::unexpected(keyring_failure(Kind::OpenFailed, loaded.error()));
    if (*loaded) {
        const auto bytes = (*loaded)->bytes();
        if (bytes.size() != corvana_sqlite::Key::size) return std::unexpected(failure(Kind::Invalid));
        return corvana_sqlite::Key(bytes.first<corvana_sqlite::Key::size>());
    }

    // A new key would lock the existing data away for good: refuse and leave the file as it is.
    if (holds_encrypted_data(account_folder / "session.db")) return std::unexpected(failure(Kind::MissingForEncrypted));

    std::array<std::uint8_t, corvana_sqlite::Key::size> fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
        corvana_sqlite::wipe(fresh);
        return std::unexpected(failure(Kind::GenerateFailed));
    }
    corvana_sqlite::Key key(fresh);
    corvana_sqlite::wipe(fresh);
    if (auto stored = keyring.store(keyring_service, *account, key.bytes()); !stored)
        return std::unexpected(keyring_failure(Kind::SaveFailed, stored.error()));
    // Read back once: a keyring that accepts and forgets would otherwise lose the data later.
    auto check = keyring.load(keyring_service, *account);
    if (!check) return std::unexpected(keyring_failure(Kind::SavedUnverified, check.error()));
    if (!*check || (*check)->bytes().size() != key.bytes().size() ||
        !std::equal(key.bytes().begin(), key.bytes().end(), (*check)->bytes().begin()))
        return std::unexpected(failure(Kind::NotRetained));
    return key;
}

std::string device_store_open_failure(std::string_view error) {
    return fmt::format("Could not open the device store: {}", error);
}

}  // namespace halvo::keyring

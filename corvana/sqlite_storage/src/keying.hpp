#pragma once

#include <expected>
#include <string>

#include "corvana_core/errors/store.hpp"
#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite/key.hpp"

namespace corvana_sqlite_storage {

enum class FileState { Missing, Plain, Other };

// What the file at `path` is: absent or empty, a plain SQLite file by its header, or anything else
// (encrypted, or foreign, which the key then refuses).
FileState file_state(const std::string& path);

// Keys a new connection and proves that the key opens the file.
std::expected<void, corvana_sqlite::SqlError> key_connection(corvana_sqlite::Connection& connection,
                                                              const corvana_sqlite::Key& key);

// Makes an encrypted copy of the plain file at `path` under `key`, opens the copy with the key and
// only then puts it in the plain file's place. On failure the plain file is left as it was.
std::expected<void, corvana_core::StoreError> encrypt_plain_file(const std::string& path,
                                                                 const corvana_sqlite::Key& key);

// Copies the keyed database on `connection` into a new file under the same key.
std::expected<void, corvana_sqlite::SqlError> export_encrypted(corvana_sqlite::Connection& connection,
                                                               const std::string& target,
                                                               const corvana_sqlite::Key& key);

}  // namespace corvana_sqlite_storage

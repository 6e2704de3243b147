#include "keying.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "corvana_runtime/io_error.hpp"

namespace corvana_sqlite_storage {

namespace {

using corvana_core::StoreError;
using corvana_sqlite::Connection;
using corvana_sqlite::SqlError;

constexpr char plain_header[16] = "SQLite format 3";  // with its terminating zero

StoreError io_error(int code) { return StoreError{StoreError::Io{corvana_runtime::IoError::os(code)}}; }
StoreError database(SqlError error) { return StoreError{StoreError::Database{std::move(error)}}; }

bool sync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

FileState file_state(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileState::Missing;
    char head[16] = {};
    in.read(head, sizeof head);
    if (in.gcount() == 0) return FileState::Missing;
    if (in.gcount() == 16 && std::memcmp(head, plain_header, 16) == 0) return FileState::Plain;
    return FileState::Other;
}

std::expected<void, SqlError> key_connection(Connection& connection, const corvana_sqlite::Key& key) {
    if (auto keyed = connection.key(key); !keyed) return keyed;
    auto read = connection.query_rows("SELECT count(*) FROM sqlite_master");
    if (!read) return std::unexpected(read.error());
    return {};
}

std::expected<void, SqlError> export_encrypted(Connection& connection, const std::string& target,
                                               const corvana_sqlite::Key& key) {
    const corvana_sqlite::RawKeyText text(key);
    {
        // The key goes in as a bound parameter, never in the statement's text.
        auto attach = connection.prepare("ATTACH DATABASE ? AS mivo_export KEY ?");
        if (!attach) return std::unexpected(attach.error());
        if (auto bound = attach->bind(1, target); !bound) return bound;
        if (auto bound = attach->bind(2, text.bytes()); !bound) return bound;
        auto ran = attach->run();
        attach->reset();
        if (!ran) return ran;
    }
    auto exported = connection.execute("SELECT sqlcipher_export('mivo_export')");
    auto detached = connection.execute("DETACH DATABASE mivo_export");
    if (!exported) return std::unexpected(exported.error());
    if (!detached) return std::unexpected(detached.error());
    return {};
}

std::expected<void, StoreError> encrypt_plain_file(const std::string& path, const corvana_sqlite::Key& key) {
    const std::string copy = path + ".encrypting";
    std::error_code ignored;
    // Only this routine writes that name; a copy left by an interrupted run is of no use.
    std::filesystem::remove(copy, ignored);
    {
        auto plain = Connection::open(path, corvana_sqlite::OpenMode::ReadWrite);
        if (!plain) return std::unexpected(database(plain.error()));
        // Fold a plain write-ahead log into the file first, so the copy has every row.
        if (auto folded = plain->execute("PRAGMA wal_checkpoint(TRUNCATE)"); !folded)
            return std::unexpected(database(folded.error()));
        // The plain connection may not create files; the copy starts as an empty private file.
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(io_error(errno));
        ::close(fd);
        if (auto exported = export_encrypted(*plain, copy, key); !exported) {
            std::filesystem::remove(copy, ignored);
            return std::unexpected(database(exported.error()));
        }
    }
    {
        auto check = Connection::open(copy, corvana_sqlite::OpenMode::ReadWrite);
        if (!check) {
            std::filesystem::remove(copy, ignored);
            return std::unexpected(database(check.error()));
        }
        auto keyed = key_connection(*check, key);
        auto rows = keyed ? check->query_rows("PRAGMA quick_check") : std::expected<std::vector<corvana_sqlite::Row>, SqlError>(std::unexpected(keyed.error()));
        if (!rows || rows->empty() || (*rows)[0].values.empty() || (*rows)[0].values[0] != "ok") {
            std::filesystem::remove(copy, ignored);
            return std::unexpected(database(rows ? SqlError{corvana_sqlite::SqlErrorKind::Other, 11, 11, "the encrypted copy failed its check"} : rows.error()));
        }
    }
    if (!sync_path(copy, O_RDONLY)) return std::unexpected(io_error(errno));
    if (::rename(copy.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::filesystem::remove(copy, ignored);
        return std::unexpected(io_error(error));
    }
    // The plain file's own log and index belong to the replaced file.
    std::filesystem::remove(path + "-wal", ignored);
    std::filesystem::remove(path + "-shm", ignored);
    const auto folder = std::filesystem::path(path).parent_path();
    sync_path(folder.empty() ? std::string(".") : folder.string(), O_RDONLY | O_DIRECTORY);
    return {};
}

}  // namespace corvana_sqlite_storage

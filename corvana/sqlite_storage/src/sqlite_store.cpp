#include "corvana_sqlite_storage/sqlite_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "corvana_core/time.hpp"
#include "corvana_runtime/io_error.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/utf8.hpp"
#include "frame.hpp"
#include "keying.hpp"
#include "migrations.hpp"

namespace corvana_sqlite_storage {

namespace {

using corvana_sqlite::Connection;
using corvana_sqlite::SqlError;

StoreError migration_error(MigrationError error) {
    return StoreError{StoreError::Migration{std::move(error)}};
}

ConnectionPool::Factory factory_for(std::string path, ConnectionOptions options, bool read_only) {
    return [path = std::move(path), options = std::move(options), read_only]() -> std::expected<Connection, SqlError> {
        auto connection =
            Connection::open(path, read_only ? corvana_sqlite::OpenMode::ReadWrite : corvana_sqlite::OpenMode::ReadWriteCreate);
        if (!connection) return connection;
        if (auto prepared = prepare_connection(*connection, options, read_only); !prepared)
            return std::unexpected(prepared.error());
        return connection;
    };
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A "file:" URI whose query sets cache to shared, in any letter case.
bool opts_into_shared_cache(std::string_view path) {
    if (!path.starts_with("file:")) return false;
    const auto query_at = path.find('?');
    if (query_at == std::string_view::npos) return false;
    std::string_view query = path.substr(query_at + 1);
    if (const auto fragment = query.find('#'); fragment != std::string_view::npos) query = query.substr(0, fragment);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == "cache" &&
            equals_ignoring_case(pair.substr(eq + 1), "shared"))
            return true;
        if (end == std::string_view::npos) break;
        query = query.substr(end + 1);
    }
    return false;
}

struct WriterInit {
    std::shared_ptr<ConnectionPool> pool;
    std::string journal_mode;
};

StoreResult<WriterInit> initialise_writer(const std::string& path, const corvana_sqlite::Key& key,
                                          const StoreSettings& settings) {
    const bool is_uri = path.starts_with("file:");
    if (!is_uri && file_state(path) == FileState::Plain) {
        if (auto converted = encrypt_plain_file(path, key); !converted) return std::unexpected(converted.error());
    }
    auto pool = ConnectionPool::create(factory_for(path, settings.options, false), settings.pool_size,
                                       settings.connection_wait);
    if (auto made = pool->establish(); !made) return std::unexpected(detail::connection_error(made.error()));
    auto connection = pool->get();
    if (!connection) return std::unexpected(detail::connection_error(connection.error()));
    Connection& db = **connection;
    if (settings.incremental_auto_vacuum) {
        auto rows = db.query_rows("PRAGMA page_count;");
        if (!rows) return std::unexpected(detail::database_error(rows.error()));
        const auto count = rows->empty() ? std::nullopt : (*rows)[0].get("page_count");
        if (!count) return std::unexpected(detail::database_error(SqlError::not_found()));
        if (*count == "0") {
            if (auto set = db.execute("PRAGMA auto_vacuum = INCREMENTAL;"); !set)
                return std::unexpected(detail::database_error(set.error()));
        }
    }
    auto modes = db.query_rows("PRAGMA journal_mode = WAL;");
    if (!modes) return std::unexpected(detail::database_error(modes.error()));
    const auto mode = modes->empty() ? std::nullopt : (*modes)[0].get("journal_mode");
    if (!mode) return std::unexpected(detail::database_error(SqlError::not_found()));
    WriterInit init{pool, std::string(*mode)};
    if (auto migrated = run_pending_migrations(db); !migrated) return std::unexpected(migration_error(migrated.error()));
    return init;
}

}  // namespace

std::string CommitBarrierError::debug_string() const {
    return fmt::format("CommitBarrierError({})", error.debug_string());
}

SqliteStore::SqliteStore(Parts parts)
    : runtime_(parts.runtime),
      database_path_(std::move(parts.database_path)),
      pool_(std::move(parts.pool)),
      pool_permits_(std::make_shared<corvana_runtime::Semaphore>(std::max<std::size_t>(1, pool_->max_size()))),
      read_pool_(std::move(parts.read_pool)),
      read_pool_permits_(std::make_shared<corvana_runtime::Semaphore>(
          std::max<std::size_t>(1, read_pool_ ? read_pool_->max_size() : 1))),
      commit_barrier_(std::move(parts.settings.commit_barrier)),
      device_id_(parts.settings.device_id),
      read_in_transaction_(parts.settings.read_in_transaction),
      incremental_vacuum_(parts.settings.incremental_vacuum),
      incremental_vacuum_pages_(parts.settings.incremental_vacuum_pages),
      journal_mode_(std::move(parts.journal_mode)),
      key_(std::move(parts.key)) {}

corvana_runtime::Task<StoreResult<std::shared_ptr<SqliteStore>>> SqliteStore::open(corvana_runtime::Runtime& runtime,
                                                                                  std::string path,
                                                                                  corvana_sqlite::Key key,
                                                                                  StoreSettings settings) {
    auto shared_key = std::make_shared<const corvana_sqlite::Key>(std::move(key));
    // The key reaches every connection of both pools first, before any PRAGMA reads the file.
    auto outer_init = settings.options.connection_init;
    settings.options.connection_init = std::make_shared<const ConnectionInit>(
        [shared_key, outer_init](Connection& connection) -> std::expected<void, SqlError> {
            if (auto keyed = key_connection(connection, *shared_key); !keyed) return keyed;
            if (outer_init) return (*outer_init)(connection);
            return {};
        });

    // The jobs own what they use: an opening dropped while a job runs leaves it nothing dangling.
    auto writer_slot = std::make_shared<std::optional<StoreResult<WriterInit>>>();
    auto shared_settings = std::make_shared<const StoreSettings>(settings);
    // Tasks are made first and awaited by name: g++ 12 mishandles temporaries inside co_await.
    std::function<void()> writer_job = [writer_slot, path, shared_key, shared_settings] {
        try {
            writer_slot->emplace(initialise_writer(path, *shared_key, *shared_settings));
        } catch (const std::exception& e) {
            writer_slot->emplace(std::unexpected(detail::database_error(JobFailure{e.what()})));
        }
    };
    auto writer_task = runtime.spawn_blocking(std::move(writer_job));
    co_await std::move(writer_task);
    auto& writer = *writer_slot;
    if (!writer) co_return std::unexpected(detail::database_error(JobFailure{"the job did not run"}));
    if (!*writer) co_return std::unexpected(writer->error());

    std::optional<std::string> reason;
    if (!equals_ignoring_case((*writer)->journal_mode, "wal")) {
        reason = fmt::format("journal_mode is '{}', not WAL", (*writer)->journal_mode);
    } else if (opts_into_shared_cache(path)) {
        reason = "the URI opts into shared cache, whose table locks block the writer";
    }
    std::shared_ptr<ConnectionPool> read_pool;
    if (settings.read_pool_size != 0) {
        if (reason) {
            corvana_runtime::log::warn(log_target, "sqlite-storage: read_pool_size={} ignored, {}",
                                       settings.read_pool_size, *reason);
        } else {
            auto built_slot = std::make_shared<std::optional<StoreResult<std::shared_ptr<ConnectionPool>>>>();
            std::function<void()> reader_job = [built_slot, path, shared_settings] {
                auto pool = ConnectionPool::create(factory_for(path, shared_settings->options, true),
                                                   shared_settings->read_pool_size, shared_settings->connection_wait);
                if (auto made = pool->establish(); !made) {
                    built_slot->emplace(std::unexpected(detail::connection_error(made.error())));
                } else {
                    built_slot->emplace(std::move(pool));
                }
            };
            auto reader_task = runtime.spawn_blocking(std::move(reader_job));
            co_await std::move(reader_task);
            auto& built = *built_slot;
            if (!built) co_return std::unexpected(detail::database_error(JobFailure{"the job did not run"}));
            if (!*built) co_return std::unexpected(built->error());
            read_pool = std::move(**built);
        }
    }
    auto store = std::make_shared<SqliteStore>(Parts{&runtime, std::move(path), std::move((*writer)->pool),
                                                     std::move(read_pool), std::move(settings),
                                                     std::move((*writer)->journal_mode), shared_key});
    co_return store;
}

corvana_runtime::Task<StoreResult<void>> SqliteStore::with_write(Step<void> step) {
    auto taken = co_await pool_permits_->acquire();
    if (!taken) co_return std::unexpected(detail::database_error(PermitError{}));
    std::optional<detail::Permit> permit(std::move(*taken));
    auto body = [pool = pool_, step = std::move(step)](std::optional<detail::Permit>& held) -> StoreResult<void> {
        StoreResult<void> result = [&]() -> StoreResult<void> {
            auto connection = pool->get();
            if (!connection) return std::unexpected(detail::connection_error(connection.error()));
            return step(**connection);
        }();
        if (!result) held.reset();
        return result;
    };
    auto job = detail::run_job<StoreResult<void>>(*runtime_, std::move(permit), std::move(body));
    auto outcome = co_await std::move(job);
    if (!outcome.result) co_return std::unexpected(detail::database_error(outcome.result.error()));
    if (!*outcome.result) co_return std::move(*outcome.result);
    auto durable = co_await await_commit_barrier();
    outcome.permit.reset();
    co_return durable;
}

StoreTask<void> SqliteStore::await_commit_barrier() {
    if (!commit_barrier_) co_return StoreResult<void>{};
    auto barrier = commit_barrier_;
    auto waited = co_await barrier->wait();
    if (!waited) co_return std::unexpected(detail::database_error(CommitBarrierError{waited.error(), true, std::nullopt, std::nullopt}));
    co_return StoreResult<void>{};
}

corvana_runtime::Task<void> SqliteStore::retry_delay(std::uint64_t ms) {
    auto sleep = runtime_->sleep(std::chrono::milliseconds(ms));
    co_await std::move(sleep);
}

// ---- Snapshots, size and maintenance

StoreResult<std::string> sanitize_snapshot_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        std::size_t length = 1;
        if (byte >= 0x80) {
            // One "_" per character: a UTF-8 sequence counts once.
            length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            length = std::min(length, name.size() - i);
            replaced += '_';
        } else if (std::isalnum(byte) || byte == '_' || byte == '-' || byte == '.') {
            replaced += static_cast<char>(byte);
        } else {
            replaced += '_';
        }
        i += length;
    }
    std::string joined;
    std::size_t start = 0;
    while (start <= replaced.size()) {
        const auto dot = replaced.find('.', start);
        const std::string_view piece =
            std::string_view(replaced).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) {
            if (!joined.empty()) joined += '.';
            joined += piece;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (joined.empty())
        return std::unexpected(StoreError{StoreError::InvalidConfig{"Snapshot name cannot be empty after sanitization"}});
    if (joined.size() > 100)
        return std::unexpected(
            StoreError{StoreError::InvalidConfig{"Snapshot name exceeds maximum length of 100 characters"}});
    return joined;
}

std::string wal_path_of(std::string_view database_path) {
    std::string path;
    if (database_path.starts_with("file://")) {
        path = database_path.substr(7);
    } else if (database_path.starts_with("file:")) {
        path = database_path.substr(5);
    } else {
        return std::string(database_path) + "-wal";
    }
    if (path.starts_with("localhost/")) path.erase(0, 9);
    // A query names options, not the file.
    if (const auto query = path.find('?'); query != std::string::npos) path.erase(query);
    if (path.find('%') != std::string::npos) {
        std::string decoded;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '%' && i + 2 < path.size() &&
                std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
                decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += path[i];
            }
        }
        if (corvana_runtime::is_valid_utf8(decoded)) path = decoded;
    }
    return path + "-wal";
}

StoreTask<void> SqliteStore::create_snapshot(std::string name, std::optional<std::vector<std::uint8_t>> metadata) {
    auto sanitized = sanitize_snapshot_name(name);
    if (!sanitized) co_return std::unexpected(sanitized.error());
    if (database_path_ == ":memory:" || database_path_.find("mode=memory") != std::string::npos)
        co_return std::unexpected(StoreError{StoreError::InvalidConfig{"Snapshots need a database file"}});
    auto body = [pool = pool_, path = database_path_, key = key_, name = std::move(*sanitized),
                 metadata = std::move(metadata)](std::optional<detail::Permit>&) -> StoreResult<void> {
        auto connection = pool->get();
        if (!connection) return std::unexpected(detail::connection_error(connection.error()));
        const std::string target = fmt::format("{}.snapshot-{}-{}", path, corvana_core::time::now_unix(), name);
        // A copy under the store's own key: the file never holds the account's keys in the clear.
        // It starts as a new private file, so an existing file of that name is never written over.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return std::unexpected(detail::database_error(
                SqlError{corvana_sqlite::SqlErrorKind::Other, 1, 1, fmt::format("output file already exists: {}", target)}));
        }
        ::close(fd);
        if (auto copied = export_encrypted(**connection, target, *key); !copied) {
            std::error_code ignored;
            std::filesystem::remove(target, ignored);
            return std::unexpected(detail::database_error(copied.error()));
        }
        if (metadata) {
            std::ofstream out(target + ".json", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(metadata->data()), static_cast<std::streamsize>(metadata->size()));
            out.close();
            if (!out) return std::unexpected(StoreError{StoreError::Io{corvana_runtime::IoError::os(errno)}});
        }
        return {};
    };
    auto job = detail::run_job<StoreResult<void>>(*runtime_, std::nullopt, std::move(body));
    auto outcome = co_await std::move(job);
    if (!outcome.result) co_return std::unexpected(detail::database_error(outcome.result.error()));
    if (!*outcome.result) co_return std::move(*outcome.result);
    auto durable = co_await await_commit_barrier();
    co_return durable;
}

namespace {

std::optional<std::int64_t> read_pragma(Connection& connection, std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        }))
        return std::nullopt;
    auto statement = connection.prepare(fmt::format("SELECT {0} AS value FROM pragma_{0}()", name));
    if (!statement) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row || statement->is_null(0)) return std::nullopt;
    if (auto value = statement->read_int64(0)) return *value;
    // SQLCipher answers some of these as text; a whole decimal number still counts.
    const std::string_view text = statement->text(0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace

corvana_runtime::Task<corvana_core::DatabaseSizeInfo> SqliteStore::database_size() {
    auto body = [pool = pool_, read_pool = read_pool_,
                 path = database_path_](std::optional<detail::Permit>&) -> corvana_core::DatabaseSizeInfo {
        corvana_core::DatabaseSizeInfo info;
        auto connection = pool->get();
        if (!connection) return info;
        const auto page_size = read_pragma(**connection, "page_size");
        const auto page_count = read_pragma(**connection, "page_count");
        const auto cache_size = read_pragma(**connection, "cache_size");
        if (!page_size || !page_count || !cache_size) return info;
        const std::uint64_t p = static_cast<std::uint64_t>(std::max<std::int64_t>(*page_size, 0));
        const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(*page_count, 0));
        const std::int64_t c = *cache_size;
        const std::uint64_t per_connection =
            c < 0 ? saturating_mul(static_cast<std::uint64_t>(-(c + 1)) + 1, 1024) : saturating_mul(static_cast<std::uint64_t>(c), p);
        const std::uint64_t database_bytes = saturating_mul(n, p);
        const std::uint64_t connections =
            std::max<std::size_t>(pool->size(), 1) + (read_pool ? read_pool->size() : 0);
        info.cache_memory_bytes = saturating_mul(std::min(per_connection, database_bytes), connections);
        info.page_count = n;
        if (const auto free = read_pragma(**connection, "freelist_count"))
            info.freelist_count = static_cast<std::uint64_t>(std::max<std::int64_t>(*free, 0));
        struct stat status {};
        const std::string wal = wal_path_of(path);
        if (::stat(wal.c_str(), &status) == 0) info.wal_bytes = static_cast<std::uint64_t>(status.st_size);
        return info;
    };
    auto job = detail::run_job<corvana_core::DatabaseSizeInfo>(*runtime_, std::nullopt, std::move(body));
    auto outcome = co_await std::move(job);
    if (!outcome.result) co_return corvana_core::DatabaseSizeInfo{};
    co_return *outcome.result;
}

std::expected<void, SqlError> run_maintenance(Connection& connection, bool incremental_vacuum,
                                              std::uint32_t incremental_vacuum_pages) {
    if (auto done = connection.execute("PRAGMA analysis_limit = 400;"); !done) return std::unexpected(done.error());
    if (auto done = connection.execute("PRAGMA optimize;"); !done) return std::unexpected(done.error());
    if (auto done = connection.execute("PRAGMA wal_checkpoint(TRUNCATE);"); !done) {
        if (!done.error().is_busy_or_locked()) return std::unexpected(done.error());
    }
    if (!incremental_vacuum) return {};
    auto rows = connection.query_rows("PRAGMA auto_vacuum;");
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected(SqlError::not_found());
    const auto mode = (*rows)[0].get("auto_vacuum");
    if (!mode) return std::unexpected(SqlError::read("Unexpected null for non-null column"));
    if (*mode == "2" && incremental_vacuum_pages != 0) {
        if (auto done = connection.execute(fmt::format("PRAGMA incremental_vacuum({});", incremental_vacuum_pages)); !done)
            return std::unexpected(done.error());
    }
    return {};
}

StoreTask<void> SqliteStore::maintenance() {
    const bool vacuum = incremental_vacuum_;
    const std::uint32_t pages = incremental_vacuum_pages_;
    AttemptStep<void> step = [vacuum, pages](Connection& connection) {
        return run_maintenance(connection, vacuum, pages);
    };
    auto write = with_write_retry<void>("maintenance", std::move(step));
    auto done = co_await std::move(write);
    co_return done;
}

}  // namespace corvana_sqlite_storage

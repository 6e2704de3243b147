#include "corvana_sqlite_storage/sqlite_store.hpp"

namespace corvana_sqlite_storage {
}  // namespace corvana_sqlite_storage

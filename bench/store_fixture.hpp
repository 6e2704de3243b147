#pragma once

// What the store benchmarks share: a throw-away folder, a fixed database key and one runtime.

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "corvana_runtime/default_runtime.hpp"
#include "corvana_sqlite/key.hpp"

namespace store_bench {

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mivo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline corvana_sqlite::Key bench_key() {
    std::array<std::uint8_t, corvana_sqlite::Key::size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return corvana_sqlite::Key(bytes);
}

inline corvana_runtime::DefaultRuntime& runtime() {
    static corvana_runtime::DefaultRuntime instance(2, 4);
    return instance;
}

}  // namespace store_bench

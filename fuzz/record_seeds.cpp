// Runs the schema tests it is linked with and writes the bytes of every record they encode or
// decode as a seed for the decoder of one top-level record: a nested record's bytes are wrapped in
// the fields that lead to it from the top-level record, so the fuzzer starts where the tests
// reach. Records the top-level record cannot hold are left out.
//
// usage: record_seeds <paths file> <top-level record> <seed directory> [gtest flags]
#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/output.hpp"
#include "entry_points.hpp"

namespace {

using Bytes = corvana_proto::test_support::Bytes;

// Longer inputs would raise the fuzzer's input length for every run.
constexpr std::size_t max_seed = 4096;

std::map<std::string, std::vector<std::uint32_t>> paths;  // record name -> field numbers
std::set<Bytes> seeds;

std::string name_of(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 ? name.get() : type.name();
}

void collect(const std::type_info& type, const Bytes& bytes) {
    auto path = paths.find(name_of(type));
    if (path == paths.end()) return;
    Bytes seed = bytes;
    for (auto field = path->second.rbegin(); field != path->second.rend(); ++field) {
        Bytes outer;
        corvana_proto::wire::write_tag(outer, *field, corvana_proto::WireType::LengthDelimited);
        corvana_proto::wire::write_varint(outer, seed.size());
        outer.insert(outer.end(), seed.begin(), seed.end());
        seed = std::move(outer);
    }
    if (seed.size() <= max_seed) seeds.insert(std::move(seed));
}

bool read_paths(const char* file, const std::string& root) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string from, record;
        fields >> from >> record;
        if (from != root) continue;
        std::vector<std::uint32_t> numbers;
        for (std::uint32_t n; fields >> n;) numbers.push_back(n);
        paths[record] = std::move(numbers);
    }
    return !paths.empty();
}

// Seeds are named by a hash of their bytes, so a rerun writes the same files.
std::string file_name(const Bytes& seed) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (std::uint8_t b : seed) h = (h ^ b) * 0x100000001B3u;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <paths file> <top-level record> <seed directory>\n", argv[0]);
        return 2;
    }
    if (!read_paths(argv[1], argv[2])) {
        std::fprintf(stderr, "%s: no records under %s\n", argv[1], argv[2]);
        return 2;
    }
    // Only failures are printed.
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    corvana_proto::test_support::record_bytes_seen = collect;
    const int failed = RUN_ALL_TESTS();

    const std::filesystem::path dir = argv[3];
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& seed : seeds) {
        std::ofstream out(dir / file_name(seed), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
    if (failed) {
        std::fprintf(stderr, "record_seeds: a schema test failed\n");
        return 1;
    }
    return 0;
}

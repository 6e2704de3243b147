// Decodes arbitrary bytes as an answer to the digest request and reads it as the digest check
// does: the parsed digest keeps its rules (a non-empty identity and hash, ids read from at most
// four bytes), and the local digest over the listed ids' stored keys is computed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"

using namespace corvana_binary;
namespace prekeys = corvana_core::prekeys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = binary::unmarshal(SharedBytes(std::vector<std::uint8_t>(data, data + size)));
    if (!decoded) return 0;
    auto digest = prekeys::parse_digest_response(decoded->root());
    if (!digest) {
        if (digest.error().to_string().empty()) __builtin_trap();
        return 0;
    }
    if (digest->identity_key.empty() || digest->hash.empty()) __builtin_trap();
    // Every listed id stands for a 32-byte key, duplicates included, as the check hashes them.
    std::vector<std::vector<std::uint8_t>> keys;
    std::set<std::uint32_t> distinct;
    for (std::uint32_t id : digest->pre_key_ids) {
        distinct.insert(id);
        keys.emplace_back(32, static_cast<std::uint8_t>(id));
    }
    if (distinct.size() > digest->pre_key_ids.size()) __builtin_trap();
    const std::vector<std::uint8_t> identity(32, 1), signed_key(32, 2), signature(64, 3);
    const auto local = prekeys::key_digest(identity, signed_key, signature, keys);
    (void)(local == std::array<std::uint8_t, 20>{});
    return 0;
}

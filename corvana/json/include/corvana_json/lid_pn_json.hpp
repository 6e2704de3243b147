#pragma once

// The JSON form of one LID and phone-number mapping, {"lid", "phone_number", "created_at",
// "learning_source"} (all four required; the array form gives them in that order), and the names
// of the places a mapping is learned from.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvana_json/record.hpp"

namespace corvana_json {

// Where an address mapping was learned; the value is what memory holds, the name what is stored.
enum class LearningSource : std::uint8_t {
    Usync,
    PeerPnMessage,
    PeerLidMessage,
    RecipientLatestLid,
    MigrationSyncLatest,
    MigrationSyncOld,
    BlocklistActive,
    BlocklistInactive,
    Pairing,
    DeviceNotification,
    Other,
};

struct LidPnEntry {
    std::string lid;
    std::string phone_number;
    std::int64_t created_at = 0;
    LearningSource learning_source = LearningSource::Usync;

    friend bool operator==(const LidPnEntry&, const LidPnEntry&) = default;
};

// The exact name, case and underscores included; another string:
// "unknown LearningSource: {string}".
template <>
struct Codec<LearningSource> {
    using type = LearningSource;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, type source) const;
};

template <>
struct Codec<LidPnEntry> {
    using type = LidPnEntry;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, const type& entry) const;
};

namespace learning_source_json {

// The same table for stored rows and logs; an unknown text gives "unknown LearningSource: {}".
std::expected<LearningSource, std::string> from_str(std::string_view text);
std::string_view name(LearningSource source);

}  // namespace learning_source_json

namespace lid_pn_json {

std::string write(const LidPnEntry& entry);
std::expected<LidPnEntry, Error> read(std::string_view text);

}  // namespace lid_pn_json

}  // namespace corvana_json

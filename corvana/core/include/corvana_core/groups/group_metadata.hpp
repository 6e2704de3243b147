#pragma once

// A community's sub-group as its group-list query describes it in JSON.

#include <cstdint>
#include <optional>
#include <string>

#include "corvana_binary/jid.hpp"
#include "corvana_json/value.hpp"

namespace corvana_core::groups {

struct GroupMetadata {
    std::optional<std::uint64_t> creation_time;  // seconds
    std::string subject;
    std::optional<std::uint32_t> participants_count;
    corvana_binary::Jid id;
    std::optional<corvana_binary::Jid> creator;
    bool is_default_subgroup = false;  // given by the caller
    bool general_chat = false;
    bool hidden_group = false;

    // None when the value is not an object or its "id" is not an address text. Everything
    // else is read leniently: a number may also come as a decimal string, a flag as true,
    // "true" or "1", and whatever does not fit takes its fallback or default.
    static std::optional<GroupMetadata> from_json(const corvana_json::Value& value,
                                                  bool is_default_subgroup);
    // The query's shape holding this record, which `from_json` reads back to the same record.
    corvana_json::Value to_json() const;

    friend bool operator==(const GroupMetadata&, const GroupMetadata&) = default;
};

}  // namespace corvana_core::groups

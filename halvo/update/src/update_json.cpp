#include "halvo_update/update_json.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "halvo_json/record.hpp"

namespace halvo::update_json {

namespace {

using json::Json;

constexpr std::array<std::string_view, 8> keys = {
    "version", "published", "file_name", "size", "sha256", "url", "attempts", "attempted_at"};

std::string type_error(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

std::expected<std::string, std::string> read_string(const Json& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected(type_error(key, "a string"));
    return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::string_view key,
                                                        std::uint64_t max) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max)
            return std::unexpected(
                fmt::format("invalid value for `{}`: {} is larger than {}", key, number, max));
        return number;
    }
    // Non-negative integers arrive unsigned; "-0" is the one signed integer that fits.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number == 0) return 0;
        return std::unexpected(fmt::format("invalid value for `{}`: {} is negative", key, number));
    }
    return std::unexpected(type_error(key, "an unsigned integer"));
}

// Fills the field at `index` of the declared order from `value`.
std::expected<void, std::string> read_field(update::Pending& pending, std::size_t index,
                                            const Json& value) {
    const std::string_view key = keys[index];
    auto text = [&](std::string& field) -> std::expected<void, std::string> {
        auto read = read_string(value, key);
        if (!read) return std::unexpected(read.error());
        field = std::move(*read);
        return {};
    };
    auto number = [&](auto& field, std::uint64_t max) -> std::expected<void, std::string> {
        auto read = read_unsigned(value, key, max);
        if (!read) return std::unexpected(read.error());
        field = static_cast<std::remove_reference_t<decltype(field)>>(*read);
        return {};
    };
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    switch (index) {
        case 0:
            return text(pending.version);
        case 1:
            return number(pending.published, u64_max);
        case 2:
            return text(pending.file_name);
        case 3:
            return number(pending.size, u64_max);
        case 4:
            return text(pending.sha256);
        case 5:
            return text(pending.url);
        case 6:
            return number(pending.attempts, std::numeric_limits<std::uint32_t>::max());
        default: {
            if (value.is_null()) {
                pending.attempted_at.reset();
                return {};
            }
            auto read = read_unsigned(value, key, u64_max);
            if (!read) return std::unexpected(read.error());
            pending.attempted_at = *read;
            return {};
        }
    }
}

std::optional<std::size_t> index_of(std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    return std::nullopt;
}

}  // namespace

std::string write_pending(const update::Pending& pending) {
    Json json = Json::object();
    json["version"] = pending.version;
    json["published"] = pending.published;
    json["file_name"] = pending.file_name;
    json["size"] = pending.size;
    json["sha256"] = pending.sha256;
    json["url"] = pending.url;
    json["attempts"] = pending.attempts;
    json["attempted_at"] = pending.attempted_at ? Json(*pending.attempted_at) : Json(nullptr);
    // Texts that are not UTF-8 cannot come from a read record; replacing keeps writing infallible.
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<update::Pending, std::string> read_pending(std::string_view text) {
    auto parsed = json::parse_record(text, [](std::string_view key) {
        return index_of(key) ? std::optional(key) : std::nullopt;
    });
    if (!parsed) return std::unexpected(parsed.error());
    const Json& json = *parsed;

    update::Pending pending;
    if (json.is_object()) {
        std::array<bool, keys.size()> seen{};
        for (const auto& [key, value] : json.items()) {
            const auto index = index_of(key);
            if (!index) continue;
            if (auto read = read_field(pending, *index, value); !read)
                return std::unexpected(read.error());
            seen[*index] = true;
        }
        // Every field but "attempted_at" is required.
        for (std::size_t i = 0; i + 1 < keys.size(); ++i)
            if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", keys[i]));
        return pending;
    }
    if (json.is_array()) {
        if (json.size() < keys.size())
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct Pending with 8 elements", json.size()));
        if (json.size() > keys.size())
            return std::unexpected(std::string("trailing elements after struct Pending"));
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (auto read = read_field(pending, i, json[i]); !read)
                return std::unexpected(read.error());
        return pending;
    }
    return std::unexpected(std::string("invalid type: expected struct Pending"));
}

}  // namespace halvo::update_json

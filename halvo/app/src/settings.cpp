#include "halvo_app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <corvana_runtime/log.hpp>

#include "halvo_app/files.hpp"
#include "halvo_json/read_file.hpp"
#include "halvo_json/record.hpp"
#include "settings_json.hpp"

namespace halvo {

namespace {

using json::Json;
namespace log = corvana_runtime::log;

constexpr std::string_view log_target = "halvo::settings";
// Far above any real file (a few kilobytes); a larger one is refused unread.
constexpr std::size_t max_file_bytes = 1024 * 1024;
// How many unreadable files are kept beside the settings file.
constexpr int kept_unreadable = 3;

// How this build treats a key of the file.
enum class Kind : std::uint8_t {
    Field,   // a member of `Settings`
    Kept,    // kept as text in `Settings::other`, always written (its absent value when missing)
    Cache,   // kept as text, written only when present
    Legacy,  // read from older files only
};

struct Key {
    std::string_view name;
    Kind kind;
    std::string_view absent;  // the JSON text written for a missing kept key
};

// Every key in its declared place, which is the order of writing and of the array form.
constexpr std::array<Key, 57> keys = {{
    {"version", Kind::Field, ""},
    {"theme", Kind::Kept, R"("dark")"},
    {"font", Kind::Field, ""},
    {"interface_language", Kind::Field, ""},
    {"custom_theme", Kind::Kept, "null"},
    {"custom_theme_cache", Kind::Cache, ""},
    {"system_theme_cache", Kind::Cache, ""},
    {"zoom", Kind::Kept, "1.0"},
    {"sidebar_width", Kind::Kept, "340.0"},
    {"search_pane_width", Kind::Kept, "380.0"},
    {"enter_sends", Kind::Kept, "true"},
    {"replace_emoticons", Kind::Kept, "true"},
    {"send_photos_hd", Kind::Kept, "true"},
    {"record_video", Kind::Kept, "false"},
    {"spell_check", Kind::Kept, "true"},
    {"spell_languages", Kind::Kept, "[]"},
    {"autoplay_animations", Kind::Kept, "true"},
    {"send_read_receipts", Kind::Kept, "true"},
    {"send_typing", Kind::Kept, "true"},
    {"auto_download", Kind::Kept, "true"},
    {"show_wallpaper", Kind::Kept, "false"},
    {"wallpaper_color", Kind::Kept, R"("theme")"},
    {"dark_wallpaper_color", Kind::Kept, R"("theme")"},
    {"wallpaper_image", Kind::Kept, "null"},
    {"last_chat", Kind::Kept, "null"},
    {"show_shortcut_hints", Kind::Kept, "true"},
    {"recent_emoji", Kind::Kept, "[]"},
    {"reaction_emoji", Kind::Kept, "[]"},
    {"skin_tone", Kind::Kept, R"("yellow")"},
    {"emoji_skin_tones", Kind::Kept, "{}"},
    {"giphy_key", Kind::Kept, R"("")"},
    {"klipy_key", Kind::Kept, R"("")"},
    {"klipy_customer_id", Kind::Kept, R"("")"},
    {"keep_running_in_background", Kind::Field, ""},
    {"notifications", Kind::Kept, "true"},
    {"message_sound", Kind::Kept, R"("receive")"},
    {"mention_sound", Kind::Kept, R"("alert")"},
    {"group_sounds", Kind::Kept, "true"},
    {"download_folder", Kind::Kept, "null"},
    {"keep_chats_archived", Kind::Kept, "true"},
    {"proxy", Kind::Kept, R"("")"},
    {"check_for_updates", Kind::Kept, "true"},
    {"update_last_published", Kind::Kept, "0"},
    {"voice_speed", Kind::Kept, "1.0"},
    {"pause_other_media", Kind::Kept, "true"},
    {"pause_media_while_recording", Kind::Legacy, ""},
    {"pause_media_while_playing", Kind::Legacy, ""},
    {"save_contacts_to_phone", Kind::Kept, "true"},
    {"chat_lock_code", Kind::Legacy, ""},
    {"chat_lock_code_hash", Kind::Kept, "null"},
    {"app_lock_hash", Kind::Kept, "null"},
    {"app_lock_after", Kind::Kept, R"("fifteen_minutes")"},
    {"window_width", Kind::Field, ""},
    {"window_height", Kind::Field, ""},
    {"window_x", Kind::Field, ""},
    {"window_y", Kind::Field, ""},
    {"window_maximized", Kind::Field, ""},
}};

// Older files spelt "auto_download" this way.
constexpr std::string_view auto_download_alias = "auto_download_images";

constexpr std::array<std::string_view, 2> font_names = {"system", "inter"};

// The key a name of the file stands for, older spellings included.
const Key* find_key(std::string_view name) {
    if (name == auto_download_alias) name = "auto_download";
    for (const auto& key : keys)
        if (key.name == name) return &key;
    return nullptr;
}

std::optional<std::string_view> field_of(std::string_view name) {
    if (const Key* key = find_key(name)) return key->name;
    return std::nullopt;
}

std::string type_error(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

// A one-byte choice: its name as a string, or an object of that one name with the value null.
std::expected<std::size_t, std::string> read_choice(const Json& value, std::string_view key,
                                                    std::span<const std::string_view> names) {
    const auto index_of = [&](const std::string& name) -> std::expected<std::size_t, std::string> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::unexpected(fmt::format("unknown variant for `{}`, expected one of `{}`", key,
                                           fmt::join(names, "`, `")));
    };
    if (value.is_string()) return index_of(value.get<std::string>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return index_of(value.begin().key());
    return std::unexpected(type_error(key, "a variant name"));
}

std::expected<void, std::string> read_bool(const Json& value, std::string_view key, bool& field) {
    if (!value.is_boolean()) return std::unexpected(type_error(key, "a boolean"));
    field = value.get<bool>();
    return {};
}

std::expected<void, std::string> read_optional_float(const Json& value, std::string_view key,
                                                     std::optional<float>& field) {
    if (value.is_null()) {
        field.reset();
        return {};
    }
    if (!value.is_number()) return std::unexpected(type_error(key, "a number or null"));
    field = static_cast<float>(value.get<double>());
    return {};
}

// Read errors name the key but never the value: they are logged.
constexpr std::string_view version_range =
    "invalid value for `version`: expected an unsigned 32-bit integer";

std::expected<void, std::string> read_field(Settings& settings, std::string_view key,
                                            const Json& value) {
    if (key == "version") {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > 0xFFFFFFFFu) return std::unexpected(std::string(version_range));
            settings.version = static_cast<std::uint32_t>(number);
            return {};
        }
        if (value.is_number_integer() && value.get<std::int64_t>() == 0) {  // "-0"
            settings.version = 0;
            return {};
        }
        if (value.is_number_integer()) return std::unexpected(std::string(version_range));
        return std::unexpected(type_error(key, "an unsigned integer"));
    }
    if (key == "font") {
        auto index = read_choice(value, key, font_names);
        if (!index) return std::unexpected(index.error());
        settings.font = static_cast<InterfaceFont>(*index);
        return {};
    }
    if (key == "interface_language") {
        if (value.is_null()) {
            settings.interface_language.reset();
            return {};
        }
        std::array<std::string_view, 11> codes;
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = i18n::code(static_cast<Language>(i));
        auto index = read_choice(value, key, codes);
        if (!index) return std::unexpected(index.error());
        settings.interface_language = static_cast<Language>(*index);
        return {};
    }
    if (key == "keep_running_in_background")
        return read_bool(value, key, settings.keep_running_in_background);
    if (key == "window_maximized") return read_bool(value, key, settings.window_maximized);
    if (key == "window_width") return read_optional_float(value, key, settings.window_width);
    if (key == "window_height") return read_optional_float(value, key, settings.window_height);
    if (key == "window_x") return read_optional_float(value, key, settings.window_x);
    return read_optional_float(value, key, settings.window_y);
}

std::expected<void, std::string> read_member(Settings& settings, const Key& key,
                                             const Json& value) {
    switch (key.kind) {
        case Kind::Field:
            return read_field(settings, key.name, value);
        case Kind::Kept:
            break;
        case Kind::Cache:
            if (value.is_null()) return {};  // no cached theme
            break;
        case Kind::Legacy:
            if (value.is_null()) return {};
            if (key.name != "chat_lock_code" && !value.is_boolean())
                return std::unexpected(type_error(key.name, "a boolean or null"));
            if (key.name == "chat_lock_code" && !value.is_string())
                return std::unexpected(type_error(key.name, "a string or null"));
            break;
    }
    settings.other.insert_or_assign(std::string(key.name), value.dump());
    return {};
}

std::optional<Json> parse_kept(std::string_view text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Whether a kept choice holds `name`, in either of its forms.
bool holds_choice(const Settings& settings, std::string_view key, std::string_view name) {
    const auto found = settings.other.find(key);
    if (found == settings.other.end()) return false;
    const auto value = parse_kept(found->second);
    if (!value) return false;
    if (value->is_string()) return value->get<std::string>() == name;
    return value->is_object() && value->size() == 1 && value->begin().key() == name &&
           value->begin().value().is_null();
}

std::optional<bool> take_legacy_flag(Settings& settings, std::string_view key) {
    const auto found = settings.other.find(key);
    if (found == settings.other.end()) return std::nullopt;
    const bool flag = found->second == "true";
    settings.other.erase(found);
    return flag;
}

// Brings a file of an older version up to date; the disk sees it with the next save.
void repair(Settings& settings) {
    if (settings.version == 0) {
        if (holds_choice(settings, "wallpaper_color", "beige"))
            settings.other.insert_or_assign("wallpaper_color", R"("theme")");
        if (holds_choice(settings, "dark_wallpaper_color", "black"))
            settings.other.insert_or_assign("dark_wallpaper_color", R"("theme")");
    }
    if (settings.version < 1) settings.version = 1;

    const auto recording = take_legacy_flag(settings, "pause_media_while_recording");
    const auto playing = take_legacy_flag(settings, "pause_media_while_playing");
    if (recording || playing) {
        const bool pause = recording.value_or(true) && playing.value_or(true);
        settings.other.insert_or_assign("pause_other_media", pause ? "true" : "false");
    }
}

// A value's text at the member's indentation: nested lines go two spaces deeper.
std::string indented(const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

std::string optional_float(const std::optional<float>& value) {
    if (!value || !std::isfinite(*value)) return "null";
    return detail::format_f32(*value);
}

std::optional<std::string> member_value(const Settings& settings, const Key& key) {
    if (key.kind == Kind::Field) {
        const std::string_view name = key.name;
        if (name == "version") return std::to_string(settings.version);
        if (name == "font")
            return fmt::format("\"{}\"", font_names[static_cast<std::size_t>(settings.font)]);
        if (name == "interface_language")
            return settings.interface_language
                       ? fmt::format("\"{}\"", i18n::code(*settings.interface_language))
                       : std::string("null");
        if (name == "keep_running_in_background")
            return std::string(settings.keep_running_in_background ? "true" : "false");
        if (name == "window_maximized")
            return std::string(settings.window_maximized ? "true" : "false");
        if (name == "window_width") return optional_float(settings.window_width);
        if (name == "window_height") return optional_float(settings.window_height);
        if (name == "window_x") return optional_float(settings.window_x);
        return optional_float(settings.window_y);
    }
    const auto found = settings.other.find(key.name);
    if (found != settings.other.end())
        if (const auto value = parse_kept(found->second)) return indented(*value);
    if (key.kind == Kind::Kept) return std::string(key.absent);
    return std::nullopt;
}

// The unreadable file as kept: "settings.json.unreadable", then ".1" and ".2" for older ones.
std::filesystem::path kept_name(const std::filesystem::path& path, int age) {
    std::filesystem::path kept = path;
    kept += age == 0 ? std::string(".unreadable") : fmt::format(".unreadable.{}", age);
    return kept;
}

// A file that cannot be read as settings is moved aside before anything replaces it, never
// written over: it may hold choices (the app lock, the proxy) that a repair by hand or a newer
// version can still read. The last `kept_unreadable` of them stay. Fails, and nothing may be
// written, when the file cannot be moved.
std::expected<void, FileError> keep_unreadable(const std::filesystem::path& path) {
    struct stat status {};
    // Nothing to keep: no file, or a folder or pipe in its place that the write fails on or
    // replaces without loss.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    if (const auto text = json::read_file(path, max_file_bytes))
        if (detail::read_settings(*text)) return {};

    for (int age = kept_unreadable - 1; age > 0; --age)
        ::rename(kept_name(path, age - 1).c_str(), kept_name(path, age).c_str());
    const std::filesystem::path kept = kept_name(path, 0);
    if (::rename(path.c_str(), kept.c_str()) != 0) {
        const std::error_code code(errno, std::generic_category());
        return std::unexpected(
            FileError{code, "could not keep the unreadable settings file: " + code.message()});
    }
    // It may hold the lock hashes; a link moved aside is left as it is.
    ::fchmodat(AT_FDCWD, kept.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    log::warn(log_target, "kept the unreadable settings file as {}", kept.filename().string());
    return {};
}

}  // namespace

namespace detail {

std::expected<Settings, std::string> read_settings(std::string_view text) {
    auto parsed = json::parse_record(text, field_of);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& json = *parsed;

    Settings settings;
    settings.version = 0;  // a file without the key predates it
    if (json.is_object()) {
        for (const auto& [name, value] : json.items()) {
            const Key* key = find_key(name);
            if (key == nullptr) continue;
            if (auto read = read_member(settings, *key, value); !read)
                return std::unexpected(read.error());
        }
        return settings;
    }
    if (json.is_array()) {
        if (json.size() > keys.size())
            return std::unexpected(fmt::format("invalid length {}, expected at most {} elements",
                                               json.size(), keys.size()));
        for (std::size_t i = 0; i < json.size(); ++i)
            if (auto read = read_member(settings, keys[i], json[i]); !read)
                return std::unexpected(read.error());
        return settings;
    }
    return std::unexpected(std::string("invalid type: expected struct Settings"));
}

std::string format_f32(float value) {
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value is 0.digits times ten to the power kk.
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;
    const int k = kk - length;
    if (k >= 0 && kk <= 13) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 13) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

}  // namespace detail

Settings Settings::load(const std::filesystem::path& path) {
    auto text = json::read_file(path, max_file_bytes);
    if (!text) {
        if (text.error().code != std::errc::no_such_file_or_directory)
            log::warn(log_target, "could not read settings: {}", text.error().to_string());
        return {};
    }
    auto settings = detail::read_settings(*text);
    if (!settings) {
        // The reason names the place (line and column, or the key), never a value.
        log::warn(log_target, "settings file is unreadable, using defaults: {}", settings.error());
        return {};
    }
    repair(*settings);
    return std::move(*settings);
}

std::string Settings::to_json() const {
    std::string out = "{";
    bool first = true;
    for (const auto& key : keys) {
        const auto value = member_value(*this, key);
        if (!value) continue;
        out += first ? "\n  \"" : ",\n  \"";
        out += key.name;
        out += "\": ";
        out += *value;
        first = false;
    }
    out += "\n}";
    return out;
}

std::expected<void, FileError> Settings::serialize(const std::filesystem::path& path) const {
    if (auto kept = keep_unreadable(path); !kept) return std::unexpected(kept.error());
    return files::write_atomic(path, to_json());
}

}  // namespace halvo

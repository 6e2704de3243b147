#include "halvo_app/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings_json.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using mivo_test_service::LogCapture;
using mivo_test_service::read_file;
using mivo_test_service::TempDir;
using mivo_test_service::write_file;

constexpr const char* unreadable =
    "warning halvo::settings: settings file is unreadable, using defaults";

Settings load_text(const TempDir& folder, std::string_view text) {
    const fs::path file = folder.path() / "settings.json";
    write_file(file, text);
    return Settings::load(file);
}

TEST(SettingsLoad, MissingFileGivesTheDefaultsSilently) {
    const TempDir folder;
    const LogCapture log;
    const Settings settings = Settings::load(folder.path() / "settings.json");
    EXPECT_EQ(settings, Settings{});
    EXPECT_EQ(settings.version, 1u);
    EXPECT_EQ(settings.font, InterfaceFont::System);
    EXPECT_EQ(settings.interface_language, std::nullopt);
    EXPECT_TRUE(settings.keep_running_in_background);
    EXPECT_EQ(settings.window_width, std::nullopt);
    EXPECT_FALSE(settings.window_maximized);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(folder.path() / "settings.json"));
}

// One element more than the record has places.
std::string too_long_array() {
    std::string text = "[1";
    for (int i = 0; i < 57; ++i) text += ",null";
    return text + "]";
}

TEST(SettingsLoad, UnusableFileGivesTheDefaultsAndAWarning) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "{\"font\": "},
        {"empty", ""},
        {"text after the object", "{} x"},
        {"second value", "{}{}"},
        {"not a record", "\"inter\""},
        {"font in another case", R"({"font": "Inter"})"},
        {"font as a number", R"({"font": 1})"},
        {"choice object with a value", R"({"font": {"inter": 1}})"},
        {"language in lower case", R"({"interface_language": "pt-br"})"},
        {"negative version", R"({"version": -1})"},
        {"version beyond 32 bits", R"({"version": 4294967296})"},
        {"version with a fraction", R"({"version": 1.0})"},
        {"flag as null", R"({"keep_running_in_background": null})"},
        {"flag as text", R"({"window_maximized": "true"})"},
        {"size as text", R"({"window_width": "800"})"},
        {"key given twice", R"({"window_x": 1, "window_x": 1})"},
        {"alias and its key", R"({"auto_download_images": false, "auto_download": true})"},
        {"legacy flag as a number", R"({"pause_media_while_playing": 0})"},
        {"array too long", too_long_array()},
        {"nested too deep", "{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const LogCapture log;
        EXPECT_EQ(load_text(folder, c.text), Settings{});
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with(std::string(unreadable) + ": ")) << log.lines()[0];
        EXPECT_EQ(read_file(folder.path() / "settings.json"), c.text);  // left for the next save
    }
}

TEST(SettingsLoad, WarningNamesWhereAndWhyButNoValue) {
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"trailing comma", "{\n  \"proxy\": \"socks5://secret\",\n}",
         "parse error at line 3, column 1: syntax error while parsing object key - unexpected "
         "'}'; expected string literal"},
        {"bare word", "{\"app_lock_hash\": secret}",
         "parse error at line 1, column 19: syntax error while parsing value - invalid literal"},
        {"flag as text", R"({"proxy": "secret", "window_maximized": "no"})",
         "invalid type for `window_maximized`: expected a boolean"},
        {"unknown font", R"({"font": "secret"})",
         "unknown variant for `font`, expected one of `system`, `inter`"},
        {"version beyond 32 bits", R"({"version": 4294967296})",
         "invalid value for `version`: expected an unsigned 32-bit integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const LogCapture log;
        EXPECT_EQ(load_text(folder, c.text), Settings{});
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(unreadable) + ": " + c.reason});
    }
}

TEST(SettingsLoad, OversizedOrOddFilesAreRefusedUnread) {
    const TempDir folder;
    const fs::path file = folder.path() / "settings.json";
    // Valid settings padded past 1 MiB: far beyond any real file, so not even parsed.
    const std::string big = R"({"font": "inter")" + std::string(1024 * 1024, ' ') + "}";
    write_file(file, big);
    {
        const LogCapture log;
        EXPECT_EQ(Settings::load(file), Settings{});
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"warning halvo::settings: could not read settings: the "
                                           "file is larger than 1048576 bytes"});
        EXPECT_EQ(read_file(file), big);
    }
    // A pipe in the file's place gives the defaults at once instead of waiting for a writer.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const LogCapture log;
    EXPECT_EQ(Settings::load(file), Settings{});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning halvo::settings: could not read "
                                                    "settings: it is not a regular file"});
}

TEST(SettingsLoad, FileThatCannotBeReadGivesTheDefaultsAndAWarning) {
    const TempDir folder;
    fs::create_directory(folder.path() / "settings.json");
    const LogCapture log;
    EXPECT_EQ(Settings::load(folder.path() / "settings.json"), Settings{});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "warning halvo::settings: could not read settings: Is a directory");
}

TEST(SettingsLoad, PartialFileKeepsTheDefaultsOfMissingKeys) {
    const TempDir folder;
    const LogCapture log;
    const Settings settings = load_text(folder, R"({
        "version": 1,
        "font": "inter",
        "interface_language": "pt-BR",
        "window_width": 1280,
        "window_x": -3.5,
        "window_y": null,
        "unknown": {"deep": [1, {"x": null}]}
    })");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(settings.font, InterfaceFont::Inter);
    EXPECT_EQ(settings.interface_language, Language::PortugueseBrazil);
    EXPECT_TRUE(settings.keep_running_in_background);
    EXPECT_EQ(settings.window_width, 1280.0f);
    EXPECT_EQ(settings.window_height, std::nullopt);
    EXPECT_EQ(settings.window_x, -3.5f);
    EXPECT_EQ(settings.window_y, std::nullopt);
    EXPECT_FALSE(settings.window_maximized);
    EXPECT_TRUE(settings.other.empty());  // keys that are no settings are dropped
}

TEST(SettingsLoad, ValueFormsOfTheFields) {
    struct Case {
        const char* name;
        const char* text;
        Settings expected;
    };
    Settings inter;
    inter.font = InterfaceFont::Inter;
    Settings chinese;
    chinese.interface_language = Language::ChineseTraditional;
    Settings background;
    background.keep_running_in_background = false;
    background.window_maximized = true;
    Settings newer;
    newer.version = 7;
    Settings placed;
    placed.window_width = 640.0f;
    placed.window_height = 480.0f;
    const Case cases[] = {
        {"empty object", "{}", Settings{}},
        {"empty array", "[]", Settings{}},
        {"choice as an object", R"({"font": {"inter": null}})", inter},
        {"language code", R"({"interface_language": "zh-Hant"})", chinese},
        {"language null", R"({"interface_language": null})", Settings{}},
        {"flags", R"({"keep_running_in_background": false, "window_maximized": true})", background},
        {"later version kept", R"({"version": 7})", newer},
        {"array form", R"([1, "dark", "inter"])", inter},
        {"array form to the window", R"([1, "dark", "system", null, null, null, null, 1.0, 340.0,
            380.0, true, true, true, false, true, [], true, true, true, true, false, "theme",
            "theme", null, null, true, [], [], "yellow", {}, "", "", "", true, true, "receive",
            "alert", true, null, true, "", true, 0, 1.0, true, null, null, true, null, null, null,
            "fifteen_minutes", 640, 480])",
         placed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        Settings loaded = load_text(folder, c.text);
        // Settings this build keeps as text are compared by what they are written as.
        Settings expected = c.expected;
        if (!loaded.other.empty()) expected.other = loaded.other;
        EXPECT_EQ(loaded, expected);
    }
}

TEST(SettingsLoad, OlderFilesAreRepaired) {
    using Entries = std::map<std::string, std::string, std::less<>>;
    struct Case {
        const char* name;
        const char* text;
        Entries other;
    };
    const Case cases[] = {
        {"version 0 wallpapers",
         R"({"wallpaper_color": "beige", "dark_wallpaper_color": "black"})",
         {{"wallpaper_color", R"("theme")"}, {"dark_wallpaper_color", R"("theme")"}}},
        {"version 0, object form",
         R"({"wallpaper_color": {"beige": null}})",
         {{"wallpaper_color", R"("theme")"}}},
        {"version 1 wallpapers",
         R"({"version": 1, "wallpaper_color": "beige", "dark_wallpaper_color": "black"})",
         {{"wallpaper_color", R"("beige")"}, {"dark_wallpaper_color", R"("black")"}}},
        {"recording pause off",
         R"({"version": 1, "pause_media_while_recording": false})",
         {{"pause_other_media", "false"}}},
        {"both pauses on",
         R"({"pause_media_while_recording": true,
            "pause_media_while_playing": true, "pause_other_media": false})",
         {{"pause_other_media", "true"}}},
        {"playing pause on",
         R"({"pause_media_while_playing": true})",
         {{"pause_other_media", "true"}}},
        {"no pause keys", R"({"pause_other_media": false})", {{"pause_other_media", "false"}}},
        {"null pauses count as absent",
         R"({"pause_media_while_recording": null, "pause_other_media": false})",
         {{"pause_other_media", "false"}}},
        {"older spelling of auto_download",
         R"({"auto_download_images": false})",
         {{"auto_download", "false"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const Settings settings = load_text(folder, c.text);
        EXPECT_EQ(settings.version, 1u);
        EXPECT_EQ(settings.other, c.other);
    }
}

TEST(SettingsLoad, ArrayFormStopsAnywhere) {
    // 46 places: the last one is the older recording pause, which folds into its successor.
    const TempDir folder;
    const Settings settings = load_text(folder, R"([0, "dark", "system", null, null, null, null,
        1.0, 340.0, 380.0, true, true, true, false, true, [], true, true, true, true, false,
        "beige", "theme", null, null, true, [], [], "yellow", {}, "", "", "", false, true,
        "receive", "alert", true, null, true, "", true, 0, 1.0, true, false])");
    EXPECT_EQ(settings.version, 1u);
    EXPECT_FALSE(settings.keep_running_in_background);
    EXPECT_EQ(settings.other.at("pause_other_media"), "false");
    EXPECT_EQ(settings.other.at("wallpaper_color"), R"("theme")");
    EXPECT_FALSE(settings.other.contains("pause_media_while_recording"));
    EXPECT_EQ(settings.window_width, std::nullopt);
}

TEST(SettingsSave, WritesEveryKeyInItsPlace) {
    Settings settings;
    settings.font = InterfaceFont::Inter;
    settings.interface_language = Language::German;
    settings.window_width = 1280.0f;
    settings.window_height = 720.5f;
    settings.window_x = std::numeric_limits<float>::infinity();  // not finite: written as null
    const std::string text = settings.to_json();

    EXPECT_EQ(
        text.rfind(
            "{\n  \"version\": 1,\n  \"theme\": \"dark\",\n  \"font\": \"inter\",\n"
            "  \"interface_language\": \"de\",\n  \"custom_theme\": null,\n  \"zoom\": 1.0,\n",
            0),
        0u)
        << text;
    EXPECT_NE(text.find("\n  \"keep_running_in_background\": true,\n"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("\n  \"app_lock_after\": \"fifteen_minutes\",\n"
                       "  \"window_width\": 1280.0,\n  \"window_height\": 720.5,\n"
                       "  \"window_x\": null,\n  \"window_y\": null,\n"
                       "  \"window_maximized\": false\n}"))
        << text;

    // Every current key once, in order, and none of the caches or the older keys.
    const auto json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> written;
    for (const auto& [key, value] : json.items()) written.push_back(key);
    EXPECT_EQ(written.size(), 52u);
    EXPECT_EQ(json.count("custom_theme_cache"), 0u);
    EXPECT_EQ(json.count("pause_media_while_recording"), 0u);
    EXPECT_EQ(json.count("auto_download_images"), 0u);
}

TEST(SettingsSave, KeptSettingsSurviveASave) {
    const TempDir folder;
    const fs::path file = folder.path() / "settings.json";
    write_file(file, R"({"version": 1, "theme": {"light": null}, "zoom": 1.25,
        "emoji_skin_tones": {"b": "1", "a": "2"}, "reaction_emoji": [["x", 3]],
        "custom_theme_cache": {"filename": "t", "palette": {}}, "system_theme_cache": null,
        "message_sound": {"custom": "/s/ding.ogg"}, "chat_lock_code": "1234",
        "window_height": 600})");
    Settings settings = Settings::load(file);
    settings.window_maximized = true;
    ASSERT_TRUE(settings.serialize(file).has_value());

    const std::string text = read_file(file);
    EXPECT_NE(text.find("\n  \"theme\": {\n    \"light\": null\n  },\n"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "\n  \"custom_theme_cache\": {\n    \"filename\": \"t\",\n    \"palette\": {}\n  },\n"
            "  \"zoom\": 1.25,\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("system_theme_cache"), std::string::npos);
    EXPECT_NE(text.find("\n  \"reaction_emoji\": [\n    [\n      \"x\",\n      3\n    ]\n  ],\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"chat_lock_code\": \"1234\""), std::string::npos);
    EXPECT_NE(text.find("\"window_height\": 600.0"), std::string::npos);

    // Read back, the file says the same; missing settings now stand with their defaults.
    const Settings again = Settings::load(file);
    EXPECT_TRUE(again.window_maximized);
    EXPECT_EQ(again.window_height, 600.0f);
    EXPECT_EQ(again.to_json(), text);
}

TEST(SettingsSave, ReplacesTheFileWhole) {
    const TempDir folder;
    const fs::path file = folder.path() / "settings.json";
    write_file(file, R"({"window_maximized": true})");
    ::chmod(file.c_str(), 0644);
    Settings settings;
    settings.keep_running_in_background = false;
    ASSERT_TRUE(settings.serialize(file).has_value());
    EXPECT_EQ(read_file(file), settings.to_json());
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    const auto failed = settings.serialize(folder.path() / "settings.json" / "inside");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, std::errc::not_a_directory);
    EXPECT_EQ(read_file(file), settings.to_json());
}

// The folder's entries other than "settings.json", by name.
std::vector<std::string> kept_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "settings.json")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SettingsSave, UnreadableFileIsKeptAsideNotOverwritten) {
    const TempDir folder;
    const fs::path file = folder.path() / "settings.json";
    // One bad value makes the whole file unreadable; the lock hash and the proxy must survive.
    const std::string damaged =
        R"({"app_lock_hash": "ab$cd", "proxy": "socks5://h:1", "window_maximized": "no"})";
    write_file(file, damaged);
    ::chmod(file.c_str(), 0644);
    const LogCapture log;
    const Settings settings = Settings::load(file);
    EXPECT_EQ(settings, Settings{});
    EXPECT_EQ(read_file(file), damaged);  // loading alone changes nothing on disk

    ASSERT_TRUE(settings.serialize(file).has_value());
    EXPECT_EQ(read_file(file), settings.to_json());
    EXPECT_EQ(read_file(folder.path() / "settings.json.unreadable"), damaged);
    struct stat status {};
    ASSERT_EQ(::stat((folder.path() / "settings.json.unreadable").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(log.count(corvana_runtime::log::Level::Warn,
                        "kept the unreadable settings file as settings.json.unreadable"),
              1u);

    // A readable file is simply replaced.
    ASSERT_TRUE(settings.serialize(file).has_value());
    EXPECT_EQ(kept_files(folder.path()), std::vector<std::string>{"settings.json.unreadable"});
}

TEST(SettingsSave, OnlyTheLastThreeUnreadableFilesAreKept) {
    const TempDir folder;
    const fs::path file = folder.path() / "settings.json";
    const LogCapture log;
    const std::string texts[] = {"{1", "{2", "{3", std::string(1024 * 1024 + 1, '4')};
    for (const auto& text : texts) {
        write_file(file, text);
        ASSERT_TRUE(Settings{}.serialize(file).has_value());
    }
    EXPECT_EQ(kept_files(folder.path()),
              (std::vector<std::string>{"settings.json.unreadable", "settings.json.unreadable.1",
                                        "settings.json.unreadable.2"}));
    EXPECT_EQ(read_file(folder.path() / "settings.json.unreadable"), texts[3]);  // the newest
    EXPECT_EQ(read_file(folder.path() / "settings.json.unreadable.1"), "{3");
    EXPECT_EQ(read_file(folder.path() / "settings.json.unreadable.2"), "{2");
}

TEST(SettingsSave, NothingIsWrittenOverAFileThatCannotBeKept) {
    const TempDir folder;
    const fs::path file = folder.path() / "settings.json";
    // Folders with content in every kept place: the file cannot be moved aside.
    for (const char* name :
         {"settings.json.unreadable", "settings.json.unreadable.1", "settings.json.unreadable.2"})
        write_file(folder.path() / name / "x", "x");
    write_file(file, R"({"proxy": "socks5://h:1",})");

    const auto saved = Settings{}.serialize(file);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, std::errc::is_a_directory);
    EXPECT_EQ(saved.error().text, "could not keep the unreadable settings file: Is a directory");
    EXPECT_EQ(read_file(file), R"({"proxy": "socks5://h:1",})");
}

TEST(SettingsJson, FloatsInTheirShortestForm) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "1.0"},
        {340.0f, "340.0"},
        {0.1f, "0.1"},
        {1.5f, "1.5"},
        {-3.5f, "-3.5"},
        {1280.0f, "1280.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.25e-5f, "0.0000125"},
        {1e-7f, "1e-7"},
        {1e20f, "1e20"},
        {1.5e20f, "1.5e20"},
        {123456789012.0f, "123456790000.0"},
        {1e13f, "1e13"},
        {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::format_f32(c.value), c.text);
    }
}

}  // namespace
}  // namespace halvo

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "halvo_theme/font_scan.hpp"
#include "halvo_theme/palette_errors.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::theme {
namespace {

namespace fs = std::filesystem;

TEST(PaletteErrors, UnknownFieldNamesTheKey) {
    EXPECT_EQ(unknown_field_error("accent"), "unknown field `accent`, expected `base` or `colors`");
}

TEST(PaletteErrors, BrokenBuiltInPaletteEndsTheProgram) {
    EXPECT_DEATH(cold::theme_preset_error("dark.json", "expected `,` at line 3 column 5"),
                 "the shared palette dark.json is invalid: expected `,` at line 3 column 5");
}

TEST(FontScan, FindsFontFilesBelowTheFoldersAndPassesOverMissingOnes) {
    const mivo_test_service::TempDir temp;
    const fs::path& root = temp.path();
    fs::create_directories(root / "truetype/inter");
    for (const char* name : {"truetype/inter/Inter.TTF", "truetype/Noto.otf", "fonts.conf",
                             "truetype/inter/readme.txt", "Collection.ttc"}) {
        std::ofstream(root / name) << "x";
    }
    const std::vector<fs::path> folders = {root, root / "missing"};

    EXPECT_EQ(find_font_files(folders),
              (std::vector<fs::path>{root / "Collection.ttc", root / "truetype/Noto.otf",
                                     root / "truetype/inter/Inter.TTF"}));
}

}  // namespace
}  // namespace halvo::theme

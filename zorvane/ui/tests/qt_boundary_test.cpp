// Qt stays inside the framework's sources: the protocol client and the application never
// include it, and no public header of a framework library does either, so that the
// application sees Qt only through the framework's own types.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Violation {
    std::string file;
    int line = 0;
    std::string text;
};

// `#include <QWindow>`, `<QtGlobal>`, `<QtGui/qwindow.h>` and the like; a quoted include of a
// Qt header counts too. `<qrencode.h>` and other headers that merely start with a q do not.
bool includes_qt(std::string_view line) {
    static const std::regex pattern(
        R"re(^\s*#\s*include\s*[<"](Q[A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/[^>"]*)[>"])re");
    return std::regex_search(line.begin(), line.end(), pattern);
}

bool is_source(const fs::path& path) {
    static const std::vector<std::string> extensions = {".h",   ".hh", ".hpp", ".hxx", ".ipp",
                                                        ".inl", ".c",  ".cc",  ".cpp", ".cxx"};
    const std::string ext = path.extension().string();
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

void scan_file(const fs::path& file, const fs::path& root, std::vector<Violation>& out) {
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (includes_qt(line))
            out.push_back({fs::relative(file, root).generic_string(), number, line});
}

void scan_tree(const fs::path& dir, const fs::path& root, std::vector<Violation>& out) {
    if (!fs::is_directory(dir)) return;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && is_source(entry.path())) scan_file(entry.path(), root, out);
}

// Every include of Qt where none may be: anywhere under halvo/ and corvana/, and in the
// public headers (include/) of every framework library.
std::vector<Violation> qt_outside_the_framework(const fs::path& root) {
    std::vector<Violation> out;
    scan_tree(root / "halvo", root, out);
    scan_tree(root / "corvana", root, out);
    if (fs::is_directory(root / "zorvane"))
        for (const auto& library : fs::directory_iterator(root / "zorvane"))
            if (library.is_directory()) scan_tree(library.path() / "include", root, out);
    return out;
}

std::string describe(const std::vector<Violation>& violations) {
    std::string text;
    for (const auto& v : violations)
        text += v.file + ":" + std::to_string(v.line) + ": " + v.text + "\n";
    return text;
}

TEST(QtBoundary, RecognisesIncludesOfQt) {
    struct Case {
        std::string_view line;
        bool qt;
    };
    const Case cases[] = {
        {"#include <QWindow>", true},
        {"#include <QtGlobal>", true},
        {"  #  include <QtGui/qwindow.h>", true},
        {"#include \"QObject\"", true},
        {"#include <QAccessibleInterface>", true},
        {"#include <qrencode.h>", false},  // a QR code library, not Qt
        {"#include <queue>", false},
        {"#include \"zorvane_ui/context.hpp\"", false},
        {"// #include <QWindow>", false},  // commented out
        {"const char* text = \"#include <QWindow>\";", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(includes_qt(c.line), c.qt);
    }
}

TEST(QtBoundary, LooksWhereQtMustNotBe) {
    const fs::path root = fs::path(testing::TempDir()) / "qt_boundary_tree";
    fs::remove_all(root);
    const auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    const std::string qt = "#pragma once\n#include <vector>\n#include <QImage>\n";
    write("halvo/app/src/pane.cpp", qt);
    write("corvana/client/include/corvana/client.hpp", qt);
    write("zorvane/ui/include/zorvane_ui/painter.hpp", qt);
    write("zorvane/ui/src/qt/painter.cpp", qt);      // Qt belongs here
    write("zorvane/ui/tests/painter_test.cpp", qt);  // and here
    write("halvo/app/README.md", qt);                // not a source
    write("halvo/app/src/clean.cpp", "#include <qrencode.h>\n");

    const auto found = qt_outside_the_framework(root);
    std::vector<std::string> files;
    for (const auto& v : found) {
        EXPECT_EQ(v.line, 3);
        files.push_back(v.file);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"corvana/client/include/corvana/client.hpp",
                                               "halvo/app/src/pane.cpp",
                                               "zorvane/ui/include/zorvane_ui/painter.hpp"}));
    fs::remove_all(root);
}

TEST(QtBoundary, TheSourceTreeKeepsQtInsideTheFramework) {
    const fs::path root = MIVO_SOURCE_DIR;
    ASSERT_TRUE(fs::is_directory(root / "halvo")) << root;
    ASSERT_TRUE(fs::is_directory(root / "corvana")) << root;
    const auto found = qt_outside_the_framework(root);
    EXPECT_TRUE(found.empty()) << describe(found);
}

}  // namespace

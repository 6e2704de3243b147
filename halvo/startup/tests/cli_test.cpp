#include "halvo_startup/cli.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using Args = std::vector<std::string>;

std::expected<Cli, CliExit> parse(Args args) {
    args.insert(args.begin(), "/opt/mivo/mivo");
    return Cli::try_parse(args);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(CliParse, FieldsFromTheirArguments) {
    struct Case {
        const char* name;
        Args args;
        Cli cli;
    };
    Cli verbose;
    verbose.verbose = true;
    Cli hidden_target;
    hidden_target.start_hidden = true;
    hidden_target.target = "5511999999999";
    Cli hidden_flags;
    hidden_flags.toast_activated = true;
    hidden_flags.after_update = true;
    Cli size;
    size.demo_size = "800x600";
    Cli odd_size;
    odd_size.demo_size = "not a size";  // stored without any test of its form
    Cli reload;
    reload.command = Subcommand::ReloadThemes;
    Cli reload_verbose;
    reload_verbose.verbose = true;
    reload_verbose.command = Subcommand::ReloadThemes;
    const Case cases[] = {
        {"nothing", {}, Cli{}},
        {"short verbose", {"-v"}, verbose},
        {"long verbose", {"--verbose"}, verbose},
        {"target and flag in any order", {"5511999999999", "--start-hidden"}, hidden_target},
        {"hidden flags are accepted", {"--toast-activated", "--after-update"}, hidden_flags},
        {"demo size as the next argument", {"--demo-size", "800x600"}, size},
        {"demo size joined", {"--demo-size=800x600"}, size},
        {"demo size of any form", {"--demo-size", "not a size"}, odd_size},
        {"subcommand", {"reload-themes"}, reload},
        {"command flag before the subcommand", {"--verbose", "reload-themes"}, reload_verbose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
        EXPECT_EQ(*parsed, c.cli);
    }
}

TEST(CliParse, HelpListsTheVisibleArgumentsOnly) {
    for (const char* flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        const auto parsed = parse({flag});
        ASSERT_FALSE(parsed.has_value());
        const CliExit& exit = parsed.error();
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(exit.stream, CliExit::Stream::Out);
        const std::string& help = exit.text;
        EXPECT_TRUE(contains(help, "Usage: mivo [OPTIONS] [TARGET] [SUBCOMMAND]")) << help;
        EXPECT_TRUE(contains(help, "-v,--verbose")) << help;
        EXPECT_TRUE(contains(help, "Log more from the RuvevIdu library"));
        EXPECT_TRUE(contains(help, "--start-hidden"));
        EXPECT_TRUE(contains(help, "--demo-size WxH"));
        EXPECT_TRUE(contains(help, "TARGET"));
        EXPECT_TRUE(contains(help, "A number, a `link.ruvevidu.net` link, or a `ruvevidu://` URI"));
        EXPECT_TRUE(contains(help, "reload-themes"));
        EXPECT_TRUE(contains(help, "-V,--version"));
        EXPECT_FALSE(contains(help, "toast-activated")) << help;
        EXPECT_FALSE(contains(help, "after-update")) << help;
    }
    // The short help carries the short description, the long help a longer one in its place.
    const std::string brief = parse({"-h"}).error().text;
    const std::string full = parse({"--help"}).error().text;
    EXPECT_EQ(brief.rfind("A fast, native RuvevIdu client\n", 0), 0u) << brief;
    EXPECT_EQ(full.rfind("A fast, native RuvevIdu client that", 0), 0u) << full;
}

TEST(CliParse, HelpSubcommandPrintsHelp) {
    const auto main_help = parse({"help"});
    ASSERT_FALSE(main_help.has_value());
    EXPECT_EQ(main_help.error().code, 0);
    EXPECT_EQ(main_help.error().stream, CliExit::Stream::Out);
    EXPECT_TRUE(contains(main_help.error().text, "--start-hidden"));

    const auto sub_help = parse({"help", "reload-themes"});
    ASSERT_FALSE(sub_help.has_value());
    EXPECT_EQ(sub_help.error().code, 0);
    EXPECT_TRUE(contains(sub_help.error().text, "Reload palettes in an already-running Mivo"))
        << sub_help.error().text;
}

TEST(CliParse, VersionPrintsNameAndVersion) {
    for (const char* flag : {"-V", "--version"}) {
        SCOPED_TRACE(flag);
        const auto parsed = parse({flag});
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().code, 0);
        EXPECT_EQ(parsed.error().stream, CliExit::Stream::Out);
        EXPECT_EQ(parsed.error().text, "halvo 1.5.0\n");
    }
}

TEST(CliParse, BadCommandLinesEndWithCodeTwo) {
    struct Case {
        const char* name;
        Args args;
    };
    const Case cases[] = {
        {"unknown option", {"--bogus"}},
        {"unknown short option", {"-x"}},
        {"missing value", {"--demo-size"}},
        {"second positional", {"5511999999999", "5511888888888"}},
        {"word after the subcommand", {"reload-themes", "now"}},
        // Flags belong to the command, not to the subcommand.
        {"flag after the subcommand", {"reload-themes", "--verbose"}},
        {"flag with a value", {"--verbose=true"}},
        {"help for another subcommand", {"help", "reload-fonts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.args);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().code, 2);
        EXPECT_EQ(parsed.error().stream, CliExit::Stream::Err);
        EXPECT_EQ(parsed.error().text.rfind("error: ", 0), 0u) << parsed.error().text;
        EXPECT_TRUE(contains(parsed.error().text, "Usage: mivo")) << parsed.error().text;
    }
}

TEST(EmbeddingArgs, DroppedInAnyLetterCase) {
    EXPECT_EQ(drop_embedding_args({"mivo", "-Embedding", "--toast-activated", "/EMBEDDING",
                                   "/embedding", "-eMbEdDiNg"}),
              (Args{"mivo", "--toast-activated"}));
    // Only the exact word goes; one letter more is an ordinary argument.
    EXPECT_EQ(drop_embedding_args({"mivo", "-Embeddings", "/Embed", "Embedding", "--Embedding"}),
              (Args{"mivo", "-Embeddings", "/Embed", "Embedding", "--Embedding"}));
    EXPECT_EQ(drop_embedding_args({"-Embedding"}), Args{"-Embedding"});  // the program path stays
    EXPECT_EQ(drop_embedding_args({}), Args{});
}

TEST(EmbeddingArgs, ToastStartParsesAsTheFlagAlone) {
    auto args = drop_embedding_args({"mivo", "-Embedding", "--toast-activated"});
    const auto parsed = Cli::try_parse(args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    Cli expected;
    expected.toast_activated = true;
    EXPECT_EQ(*parsed, expected);
}

}  // namespace
}  // namespace halvo

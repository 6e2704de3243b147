#include "corvana_core/order.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_core/send/commit_batch.hpp"
#include "corvana_core/text.hpp"

namespace corvana_core::order {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

// Folds ASCII letters to lower case and leaves every other byte alone.
class AsciiFolder final : public TextFolder {
  public:
    std::string fold(std::string_view text) const override {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
};

// Names from a table; the own account shows as "You", an unknown address as its user.
class NameTable final : public SenderNames {
  public:
    explicit NameTable(std::map<std::string, std::string> names) : names_(std::move(names)) {}
    std::string sender_name(const Jid& address) const override {
        const auto found = names_.find(address.to_string());
        return found != names_.end() ? found->second : std::string(address.user.view());
    }

  private:
    std::map<std::string, std::string> names_;
};

template <class T, class Less>
std::vector<T> sorted(std::vector<T> items, Less less) {
    std::stable_sort(items.begin(), items.end(), less);
    return items;
}

const AsciiFolder folder;

TEST(Order, LowercaseComparesFullUnicodeLowerCase) {
    const std::vector<std::string> names = {"banana", "Zeta", "Éclair", "apple", "ärger", "Apple"};
    // "Éclair" and "ärger" lower-case to texts starting with bytes above every ASCII letter.
    EXPECT_EQ(sorted(names, by_lowercase),
              (std::vector<std::string>{"apple", "Apple", "banana", "Zeta", "ärger", "Éclair"}));
    EXPECT_FALSE(by_lowercase("ÉCLAIR", "éclair"));
    EXPECT_FALSE(by_lowercase("éclair", "ÉCLAIR"));
    EXPECT_TRUE(by_lowercase("ab", "abc"));  // a prefix first
}

TEST(Order, FoldedRulesUseTheFolderTheyAreGiven) {
    const std::vector<std::string> names = {"bob", "Alice", "alice", "Carol"};
    EXPECT_EQ(sorted(names, [](auto& a, auto& b) { return by_folded(folder, a, b); }),
              (std::vector<std::string>{"Alice", "alice", "bob", "Carol"}));

    const std::vector<KeyLabel> labels = {{"k3", "Work"}, {"k2", "home"}, {"k1", "Home"}};
    auto by_label = [](const KeyLabel& a, const KeyLabel& b) {
        return by_folded_label_then_key(folder, a, b);
    };
    const auto keys = [](const std::vector<KeyLabel>& items) {
        std::vector<std::string_view> out;
        for (const auto& item : items) out.push_back(item.key);
        return out;
    };
    // Equal folded labels fall back to the key.
    EXPECT_EQ(keys(sorted(labels, by_label)), (std::vector<std::string_view>{"k1", "k2", "k3"}));
}

TEST(Order, SenderNameSortsByTheNameTheAccountShows) {
    const Jid own("100", JidServer::Pn);
    const Jid zed("200", JidServer::Pn);
    const Jid amy("300", JidServer::Lid);
    const NameTable names(
        {{own.to_string(), "You"}, {zed.to_string(), "zed"}, {amy.to_string(), "Amy"}});
    const auto order = sorted(std::vector<Jid>{zed, own, amy}, [&](const Jid& a, const Jid& b) {
        return by_sender_name(names, folder, a, b);
    });
    EXPECT_EQ(order, (std::vector<Jid>{amy, own, zed}));
}

TEST(Order, RowValueThenName) {
    const std::vector<RowValue> rows = {
        {"pinned", 5}, {"muted", -3}, {"zero", 0}, {"pinned", -100}};
    struct Case {
        std::string name;
        KeyName a;
        KeyName b;
        bool a_first;
        bool b_first;
    };
    const Case cases[] = {
        {"positive row before no row", {"pinned", "zz"}, {"none", "aa"}, true, false},
        {"negative row after no row", {"muted", "aa"}, {"none", "zz"}, false, true},
        {"a row of 0 is like no row: names decide", {"zero", "Bea"}, {"none", "adam"}, false, true},
        {"equal values by folded name", {"x", "Adam"}, {"y", "bea"}, true, false},
        {"the first row of a key counts", {"pinned", "b"}, {"zero", "a"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(by_row_value_then_name(folder, rows, c.a, c.b), c.a_first);
        EXPECT_EQ(by_row_value_then_name(folder, rows, c.b, c.a), c.b_first);
    }
}

TEST(Order, DisplayLabelTakesTheFirstPresentNonEmptyText) {
    struct Case {
        std::string name;
        LabelTexts texts;
        std::string_view shown;
    };
    const Case cases[] = {
        {"first", {"req", "First", "second"}, "First"},
        {"empty first, present second", {"req", "", "Second"}, "Second"},
        {"absent first, present second", {"req", std::nullopt, "Second"}, "Second"},
        {"both empty", {"Req", "", ""}, "Req"},
        {"both absent", {"Req", std::nullopt, std::nullopt}, "Req"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a label equal to the one shown sorts neither before nor after it.
        const LabelTexts probe{c.shown, std::nullopt, std::nullopt};
        EXPECT_FALSE(by_display_label(c.texts, probe));
        EXPECT_FALSE(by_display_label(probe, c.texts));
        EXPECT_TRUE(by_display_label(
            c.texts, LabelTexts{std::string(c.shown) + "~", std::nullopt, std::nullopt}));
    }
}

TEST(Order, MemberNamesIgnoreLeadingTildes) {
    const std::vector<std::string> names = {"~~carl", "Bob", "~alice", "~Bob", "dave"};
    EXPECT_EQ(sorted(names, by_member_name),
              (std::vector<std::string>{"~alice", "Bob", "~Bob", "~~carl", "dave"}));
}

TEST(Order, ManifestPositionKeepsListedFilesInListOrderAndTheRestAfter) {
    const std::vector<std::string> manifest = {"c.webp", "a.webp", "b.webp"};
    const std::vector<std::string> paths = {"/s/x.webp", "/s/b.webp", "/t/a.webp", "/s/",
                                            "/s/c.webp", "/s/..",     "y.webp"};
    EXPECT_EQ(sorted(paths, [&](auto& a, auto& b) { return by_manifest_position(manifest, a, b); }),
              (std::vector<std::string>{"/s/c.webp", "/t/a.webp", "/s/b.webp", "/s/x.webp", "/s/",
                                        "/s/..", "y.webp"}));
    // Unlisted paths are equal to each other.
    EXPECT_FALSE(by_manifest_position(manifest, "z.webp", "/s/.."));
    EXPECT_FALSE(by_manifest_position(manifest, "/s/..", "z.webp"));
    // A trailing separator or "." still names the file.
    EXPECT_TRUE(by_manifest_position(manifest, "dir/c.webp/", "a.webp"));
    EXPECT_TRUE(by_manifest_position(manifest, "dir/c.webp/.", "a.webp"));
}

TEST(Text, AlphanumericTests) {
    struct Case {
        std::string text;
        bool ascii;
        bool any;
    };
    const Case cases[] = {
        {"", false, false},         {"!?, .;-", false, false},
        {"é", false, true},  // one accented Latin letter
        {"x", true, true},          {" 7 ", true, true},
        {"٣", false, true},          // an Arabic-Indic digit
        {"½", false, true},          // a number that is not a digit
        {"\xFF\xFE", false, false},  // not UTF-8
        {"«—»", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::has_ascii_alnum(c.text), c.ascii);
        EXPECT_EQ(text::has_alnum(c.text), c.any);
    }
}

TEST(Text, TrimWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\xC2\xA0"
         "a b\xE3\x80\x80",
         "a b"},                             // no-break space, ideographic space
        {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, next line
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is not white space
        {" \xFF ", "\xFF"},                  // a stray byte is text
        {"\xC0\xA0x", "\xC0\xA0x"},          // an overlong space is no space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::trim_white_space(c.text), c.trimmed);
    }
}

TEST(Text, LowercaseIsFullAndLanguageIndependent) {
    EXPECT_EQ(text::to_lowercase("MiXeD 123"), "mixed 123");
    EXPECT_EQ(text::to_lowercase("ÀÉÎ"), "àéî");
    EXPECT_EQ(text::to_lowercase("ΟΔΟΣ"), "οδος");    // a final capital sigma becomes ς
    EXPECT_EQ(text::to_lowercase("İ"), "i\xCC\x87");  // capital I with dot keeps its dot
}

TEST(CommitBatch, KeyTextsInBatchOrder) {
    struct Inbound {
        Jid chat;
        Jid sender;
    };
    const std::vector<Inbound> batch = {
        {Jid("123", JidServer::Group), Jid("55", JidServer::Lid, 0, 3)},
        {Jid("77", JidServer::Pn), Jid("77", JidServer::Pn)},
    };
    const auto keys = commit_batch::key_texts(batch);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], std::make_pair(batch[0].chat.to_string(), std::string("55:3@lid")));
    EXPECT_EQ(keys[1], std::make_pair(batch[1].chat.to_string(), batch[1].sender.to_string()));
}

}  // namespace
}  // namespace corvana_core::order

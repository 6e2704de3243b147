#include "corvana_binary/node_stream.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/inflate.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "zlib_support.hpp"

namespace corvana_binary {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::append;
using testing::deflate_bytes;
using testing::fails_with;
using testing::sample_bytes;
using testing::with_flag;
using testing::without_trailer;
using Item = std::expected<NodeStream::Item, BinaryError>;

// The node's encoding without the flag byte.
Bytes encode(const Node& node) {
    auto bytes = binary::marshal(node);
    if (!bytes) {
        ADD_FAILURE() << bytes.error().debug_string();
        return {};
    }
    return Bytes(bytes->begin() + 1, bytes->end());
}

SharedBytes payload_of(const Node& node, bool compressed) {
    return compressed ? with_flag(2, deflate_bytes(encode(node))) : with_flag(0, encode(node));
}

const char* form(bool compressed) {
    return compressed ? "compressed" : "plain";
}

Node sample_stanza() {
    std::vector<Node> children;
    children.push_back(NodeBuilder("item").attr("id", "1").bytes({0x00, 0xFF, 0x10}).build());
    children.push_back(NodeBuilder("item").attr("id", "2").string_content("12345").build());
    children.push_back(
        NodeBuilder("list")
            .child(NodeBuilder("user").attr_jid("jid", Jid("5678", JidServer::Lid)).build())
            .build());
    children.push_back(NodeBuilder("ping").build());
    return NodeBuilder("iq")
        .attr("id", "7")
        .attr("type", "result")
        .attr_jid("from", Jid("1234", JidServer::Pn, 0, 3))
        .attr_jid("to", Jid::group("1203"))  // a fourth attribute moves the list to the heap
        .children(std::move(children))
        .build();
}

Node chain(std::size_t levels) {
    Node node = NodeBuilder("level").build();
    for (std::size_t i = 1; i < levels; ++i)
        node = NodeBuilder("level").child(std::move(node)).build();
    return node;
}

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};

// What the stream gave, in a form a failed expectation prints well.
std::string describe(const Item& item) {
    if (!item) return "error " + item.error().debug_string();
    return std::visit(
        Overload{[](const NodeHead& h) { return "head " + h.tag.str(); },
                 [](NodeStream::EndOfChildren) { return std::string("end of children"); },
                 [](NodeStream::EndOfStream) { return std::string("end of stream"); }},
        *item);
}

// Leaf content as bytes: a text with no shorter form travels as a byte string.
std::optional<Bytes> leaf(const NodeHead& head) {
    if (const auto* b = std::get_if<NodeHead::Bytes>(&head.content)) return b->bytes;
    if (const auto* t = std::get_if<ShortString>(&head.content))
        return Bytes(t->view().begin(), t->view().end());
    return std::nullopt;
}

std::optional<Bytes> leaf(const Node& node) {
    if (!node.content) return std::nullopt;
    if (const auto* b = node.content->bytes()) return *b;
    if (const auto* t = node.content->text()) return Bytes(t->view().begin(), t->view().end());
    return std::nullopt;
}

void expect_head(const NodeHead& head, const Node& node) {
    EXPECT_EQ(head.tag, node.tag);
    EXPECT_EQ(head.attrs, node.attrs);
    const auto* count = std::get_if<NodeHead::ChildCount>(&head.content);
    if (const auto* children = node.children()) {
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->count, children->size());
    } else {
        EXPECT_EQ(count, nullptr);
        EXPECT_EQ(leaf(head), leaf(node));
    }
}

// Reads `node` and everything below it with next(), then closes it.
void walk(NodeStream& stream, const Node& node) {
    auto item = stream.next();
    ASSERT_TRUE(item && std::holds_alternative<NodeHead>(*item)) << describe(item);
    expect_head(std::get<NodeHead>(*item), node);
    if (const auto* children = node.children()) {
        for (const auto& child : *children) {
            walk(stream, child);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_EQ(describe(stream.next()), "end of children");
    ASSERT_TRUE(stream.skip_rest());
}

// --- walking -------------------------------------------------------------------------------------

TEST(NodeStream, WalksEveryHeadInOrder) {
    const Node stanza = sample_stanza();
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(form(compressed));
        auto stream = NodeStream::create(payload_of(stanza, compressed));
        ASSERT_TRUE(stream);
        walk(*stream, stanza);
        if (HasFatalFailure()) return;
        EXPECT_EQ(describe(stream->next()), "end of stream");
        EXPECT_EQ(describe(stream->next()), "end of stream");
        EXPECT_TRUE(stream->finish());
    }
}

TEST(NodeStream, EmptyChildListEndsAtOnce) {
    // Dictionary entry 3 with the content 248, 0: a list of no children, unlike no content.
    const Bytes node{248, 2, 3, 248, 0};
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(form(compressed));
        auto stream =
            NodeStream::create(compressed ? with_flag(2, deflate_bytes(node)) : with_flag(0, node));
        ASSERT_TRUE(stream);
        auto head = stream->next();
        ASSERT_TRUE(head && std::holds_alternative<NodeHead>(*head)) << describe(head);
        const auto* count = std::get_if<NodeHead::ChildCount>(&std::get<NodeHead>(*head).content);
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->count, 0u);
        EXPECT_EQ(describe(stream->next()), "end of children");
        auto children = stream->next_owned();
        ASSERT_TRUE(children);
        EXPECT_FALSE(*children);
        ASSERT_TRUE(stream->skip_rest());
        EXPECT_EQ(describe(stream->next()), "end of stream");
        EXPECT_TRUE(stream->finish());
    }
}

TEST(NodeStream, NextOwnedGivesWholeChildren) {
    const Node stanza = sample_stanza();
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(form(compressed));
        auto stream = NodeStream::create(payload_of(stanza, compressed));
        ASSERT_TRUE(stream);
        EXPECT_EQ(describe(stream->next()), "head iq");
        for (const auto& child : *stanza.children()) {
            SCOPED_TRACE(child.tag.str());
            auto owned = stream->next_owned();
            ASSERT_TRUE(owned && *owned) << (owned ? "none" : owned.error().debug_string());
            EXPECT_EQ(**owned, child);
        }
        auto end = stream->next_owned();
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);  // end of the children: the root stays open until skip_rest
        EXPECT_EQ(describe(stream->next()), "end of children");
        ASSERT_TRUE(stream->skip_rest());
        EXPECT_EQ(describe(stream->next()), "end of stream");
        EXPECT_TRUE(stream->finish());
    }
}

TEST(NodeStream, NextOwnedOnAFreshStreamGivesTheWholeStanza) {
    const Node stanza = sample_stanza();
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(form(compressed));
        auto stream = NodeStream::create(payload_of(stanza, compressed));
        ASSERT_TRUE(stream);
        auto root = stream->next_owned();
        ASSERT_TRUE(root && *root);
        EXPECT_EQ(**root, stanza);
        auto after = stream->next_owned();
        ASSERT_TRUE(after);
        EXPECT_FALSE(*after);
        EXPECT_TRUE(stream->finish());
    }
}

TEST(NodeStream, FinishPassesOverWhateverWasNotRead) {
    const Node stanza = sample_stanza();
    struct Case {
        std::string_view name;
        std::function<void(NodeStream&)> read;
    };
    const Case cases[] = {
        {"nothing", [](NodeStream&) {}},
        {"root head", [](NodeStream& s) { EXPECT_EQ(describe(s.next()), "head iq"); }},
        {"first child open",
         [](NodeStream& s) {
             EXPECT_EQ(describe(s.next()), "head iq");
             EXPECT_EQ(describe(s.next()), "head item");
         }},
        {"first child head, others skipped",
         [](NodeStream& s) {
             EXPECT_EQ(describe(s.next()), "head iq");
             EXPECT_EQ(describe(s.next()), "head item");
             EXPECT_EQ(describe(s.next()), "end of children");
             ASSERT_TRUE(s.skip_rest());  // closes the first child
             ASSERT_TRUE(s.skip_rest());  // passes over the others and closes the root
             EXPECT_EQ(describe(s.next()), "end of stream");
         }},
        {"first child whole, others skipped",
         [](NodeStream& s) {
             EXPECT_EQ(describe(s.next()), "head iq");
             ASSERT_TRUE(s.next_owned());
             ASSERT_TRUE(s.skip_rest());
             EXPECT_EQ(describe(s.next()), "end of stream");
         }},
        {"inside a nested child",
         [](NodeStream& s) {
             EXPECT_EQ(describe(s.next()), "head iq");
             ASSERT_TRUE(s.next_owned());
             ASSERT_TRUE(s.next_owned());
             EXPECT_EQ(describe(s.next()), "head list");
             EXPECT_EQ(describe(s.next()), "head user");
         }},
        {"whole stanza", [](NodeStream& s) { ASSERT_TRUE(s.next_owned()); }},
    };
    for (const auto& c : cases) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << form(compressed));
            auto stream = NodeStream::create(payload_of(stanza, compressed));
            ASSERT_TRUE(stream);
            c.read(*stream);
            auto finished = stream->finish();
            EXPECT_TRUE(finished) << finished.error().debug_string();
            EXPECT_EQ(describe(stream->next()), "end of stream");
        }
    }
}

// --- what is left over ---------------------------------------------------------------------------

TEST(NodeStream, FinishReportsBytesLeftAfterTheStanzaAndAMissingTrailer) {
    const Node stanza = sample_stanza();
    const Bytes encoded = encode(stanza);
    struct Case {
        std::string_view name;
        SharedBytes payload;
        BinaryError error;
    };
    const Case cases[] = {
        {"plain, two extra bytes", with_flag(0, append(encoded, {0xAA, 0xBB})),
         BinaryError::LeftoverData{2}},
        {"compressed, three extra inflated bytes",
         with_flag(2, deflate_bytes(append(encoded, {1, 2, 3}))), BinaryError::LeftoverData{3}},
        {"compressed, no trailer", with_flag(2, without_trailer(deflate_bytes(encoded))),
         BinaryError::Zlib{"zlib stream truncated"}},
    };
    for (const auto& c : cases) {
        for (bool read_first : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (read_first ? ", read" : ", unread"));
            auto stream = NodeStream::create(c.payload);
            ASSERT_TRUE(stream);
            if (read_first) {
                auto root = stream->next_owned();  // the stanza itself is whole
                ASSERT_TRUE(root && *root) << (root ? "none" : root.error().debug_string());
                EXPECT_EQ(**root, stanza);
            }
            EXPECT_TRUE(fails_with(stream->finish(), c.error));
        }
    }
}

// --- broken payloads -----------------------------------------------------------------------------

TEST(NodeStream, EmptyPayloadIsRejectedAtCreation) {
    EXPECT_TRUE(fails_with(NodeStream::create(SharedBytes()), BinaryError::EmptyData{}));
}

TEST(NodeStream, ReportsBrokenPayloadsOnTheFirstRead) {
    const Bytes long_stanza =
        deflate_bytes(encode(NodeBuilder("blob").bytes(sample_bytes(20'000, 1)).build()));
    // A head that promises 16,777,300 bytes of content, followed by zeros well past the limit.
    const Bytes huge_head{248, 2, 3, 254, 0x01, 0x00, 0x00, 0x54};
    struct Case {
        std::string_view name;
        SharedBytes payload;
        BinaryError error;
    };
    const Case cases[] = {
        {"flag byte alone", with_flag(0, {}), BinaryError::UnexpectedEof{}},
        {"plain, cut inside the head", with_flag(0, {248, 2, 3}), BinaryError::UnexpectedEof{}},
        {"plain, no list header", with_flag(0, {7, 1, 3}), BinaryError::InvalidToken{7}},
        {"compressed, cut inside the node",
         with_flag(2, Bytes(long_stanza.begin(), long_stanza.begin() + long_stanza.size() / 2)),
         BinaryError::UnexpectedEof{}},
        {"compressed, bad block type", with_flag(2, {0x78, 0x9C, 0x07, 0x00}),
         BinaryError::Zlib{"data error"}},
        {"compressed, bad header", with_flag(2, {0x78, 0x00, 0x01}),
         BinaryError::Zlib{"data error"}},
        {"compressed, inflates past the limit", with_flag(2, deflate_bytes(huge_head, 16'777'300)),
         BinaryError::Zlib{"decompressed payload exceeds 16777216 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = NodeStream::create(c.payload);
        ASSERT_TRUE(stream);
        const Item item = stream->next();
        EXPECT_TRUE(fails_with(item, c.error));
    }
}

// --- depth ---------------------------------------------------------------------------------------

TEST(NodeStream, NestingStopsAtOneHundredTwentyEightLevels) {
    struct Case {
        std::size_t levels;
        bool fits;
    };
    const Case cases[] = {{128, true}, {129, false}};
    for (const auto& c : cases) {
        const Node stanza = chain(c.levels);
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.levels << " levels, " << form(compressed));
            const SharedBytes payload = payload_of(stanza, compressed);
            const BinaryError too_deep = BinaryError::MaxDepthExceeded{};

            auto heads = NodeStream::create(payload);
            ASSERT_TRUE(heads);
            for (std::size_t level = 0; level < 128; ++level)
                ASSERT_EQ(describe(heads->next()), "head level") << "level " << level;
            if (c.fits) {
                EXPECT_EQ(describe(heads->next()), "end of children");
                EXPECT_TRUE(heads->finish());
            } else {
                EXPECT_TRUE(fails_with(heads->next(), too_deep));
            }

            auto below_root = NodeStream::create(payload);
            ASSERT_TRUE(below_root);
            EXPECT_EQ(describe(below_root->next()), "head level");
            auto subtree = below_root->next_owned();
            if (c.fits) {
                ASSERT_TRUE(subtree && *subtree);
                EXPECT_EQ(**subtree, stanza.children()->front());
            } else {
                EXPECT_TRUE(fails_with(subtree, too_deep));
            }

            auto whole = NodeStream::create(payload);
            ASSERT_TRUE(whole);
            if (c.fits) {
                EXPECT_TRUE(whole->next_owned());
            } else {
                EXPECT_TRUE(fails_with(whole->next_owned(), too_deep));
            }

            auto unread = NodeStream::create(payload);
            ASSERT_TRUE(unread);
            if (c.fits) {
                EXPECT_TRUE(unread->finish());
            } else {
                EXPECT_TRUE(fails_with(unread->finish(), too_deep));
            }
        }
    }
}

// --- large compressed stanzas --------------------------------------------------------------------

// About 650 KiB inflated: 2,000 small children and, in the middle, one child larger than any
// window the stream starts with.
Node large_stanza() {
    std::vector<Node> children;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        if (i == 1000)
            children.push_back(NodeBuilder("blob").bytes(sample_bytes(256 * 1024, 7)).build());
        children.push_back(
            NodeBuilder("piece").attr_u32("id", i).bytes(sample_bytes(150 + i % 100, i)).build());
    }
    // Tags outside the dictionaries, so the stream has to copy them out of its window.
    return NodeBuilder("bulk").attr("id", "large").children(std::move(children)).build();
}

TEST(NodeStream, StreamsALargeCompressedStanza) {
    const Node stanza = large_stanza();
    const Bytes encoded = encode(stanza);
    ASSERT_GT(encoded.size(), 600'000u);
    const SharedBytes payload = with_flag(2, deflate_bytes(encoded));
    ASSERT_LT(payload.size(), encoded.size());

    auto walked = NodeStream::create(payload);
    ASSERT_TRUE(walked);
    walk(*walked, stanza);
    if (HasFatalFailure()) return;
    EXPECT_EQ(describe(walked->next()), "end of stream");
    EXPECT_TRUE(walked->finish());

    auto owned = NodeStream::create(payload);
    ASSERT_TRUE(owned);
    EXPECT_EQ(describe(owned->next()), "head bulk");
    for (const auto& child : *stanza.children()) {
        auto node = owned->next_owned();
        ASSERT_TRUE(node && *node) << (node ? "none" : node.error().debug_string());
        ASSERT_EQ(**node, child);
    }
    EXPECT_TRUE(owned->finish());

    auto whole = NodeStream::create(payload);
    ASSERT_TRUE(whole);
    auto inflated = std::move(*whole).into_inflated();
    ASSERT_TRUE(inflated && *inflated);
    EXPECT_EQ(**inflated, encoded);
}

TEST(NodeStream, HeadsStayValidWhileTheWindowMoves) {
    const Node stanza = large_stanza();
    auto stream = NodeStream::create(payload_of(stanza, true));
    ASSERT_TRUE(stream);
    auto root = stream->next();
    auto first = stream->next();
    ASSERT_TRUE(root && std::holds_alternative<NodeHead>(*root)) << describe(root);
    ASSERT_TRUE(first && std::holds_alternative<NodeHead>(*first)) << describe(first);
    // Passing over the rest inflates all of it through the same window.
    ASSERT_TRUE(stream->finish());
    expect_head(std::get<NodeHead>(*root), stanza);
    expect_head(std::get<NodeHead>(*first), stanza.children()->front());
}

TEST(NodeStream, IntoInflatedOnlyForAFreshCompressedStream) {
    const Node stanza = sample_stanza();
    const Bytes encoded = encode(stanza);
    const Bytes no_trailer = without_trailer(deflate_bytes(encoded));
    struct Case {
        std::string_view name;
        SharedBytes payload;
        std::function<void(NodeStream&)> read;
        std::optional<Bytes> inflated;
        std::optional<BinaryError> error;
    };
    const Case cases[] = {
        {"fresh compressed", with_flag(2, deflate_bytes(encoded)), [](NodeStream&) {}, encoded, {}},
        {"fresh plain", with_flag(0, encoded), [](NodeStream&) {}, {}, {}},
        {"compressed, root read",
         with_flag(2, deflate_bytes(encoded)),
         [](NodeStream& s) { ASSERT_TRUE(s.next()); },
         {},
         {}},
        {"compressed, whole stanza read",
         with_flag(2, deflate_bytes(encoded)),
         [](NodeStream& s) { ASSERT_TRUE(s.next_owned()); },
         {},
         {}},
        {"compressed, no trailer",
         with_flag(2, no_trailer),
         [](NodeStream&) {},
         {},
         BinaryError::Zlib{"zlib stream truncated (no terminator)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = NodeStream::create(c.payload);
        ASSERT_TRUE(stream);
        c.read(*stream);
        auto inflated = std::move(*stream).into_inflated();
        if (c.error) {
            EXPECT_TRUE(fails_with(inflated, *c.error));
            continue;
        }
        ASSERT_TRUE(inflated) << inflated.error().debug_string();
        EXPECT_EQ(*inflated, c.inflated);
    }
}

TEST(NodeStream, GivesItsInflateStateBackToThePool) {
    const SharedBytes payload = payload_of(sample_stanza(), true);
    struct Case {
        std::string_view name;
        std::function<void(NodeStream)> use;
    };
    const Case cases[] = {
        {"dropped unread", [](NodeStream) {}},
        {"dropped after reading", [](NodeStream s) { ASSERT_TRUE(s.next()); }},
        {"finished", [](NodeStream s) { ASSERT_TRUE(s.finish()); }},
        {"inflated whole", [](NodeStream s) { ASSERT_TRUE(std::move(s).into_inflated()); }},
        {"into_inflated after reading",
         [](NodeStream s) {
             ASSERT_TRUE(s.next());
             ASSERT_TRUE(std::move(s).into_inflated());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InflateState* spare = InflatePool::acquire();
        InflatePool::release(spare);
        auto stream = NodeStream::create(payload);
        ASSERT_TRUE(stream);
        c.use(*std::move(stream));
        InflateState* again = InflatePool::acquire();
        EXPECT_EQ(again, spare);
        InflatePool::release(again);
    }
}

}  // namespace
}  // namespace corvana_binary

#include "corvana_core/appstate/mutation_labels.hpp"

#include <algorithm>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace corvana_core::appstate {
namespace {

using Outcome = MutationOutcome;

const Outcome claimed_outcomes[] = {Outcome::applied("X"), Outcome::ignored("X"),
                                    Outcome::skipped("bad")};

bool is_tag(const std::string& text) {
    return std::regex_match(text, std::regex("id#[0-9a-f]{16}"));
}

TEST(AppStateActionName, Table) {
    const std::string sixty(60, 'a');
    struct Case {
        std::string name;
        std::string action;
        Outcome outcome;
        std::string shown;  // "tag" for "unknown=" and an opaque tag
    };
    const Case cases[] = {
        {"empty, unclaimed", "", Outcome::not_handled(), "<no-command>"},
        {"empty, applied", "", Outcome::applied("X"), "<no-command>"},
        {"known, unclaimed", "pin_v1", Outcome::not_handled(), "pin_v1"},
        {"unknown, unclaimed", "pin_v2", Outcome::not_handled(), "tag"},
        {"unknown, applied", "pin_v2", Outcome::applied("X"), "pin_v2"},
        {"unknown, skipped", "pin_v2", Outcome::skipped("r"), "pin_v2"},
        {"case counts", "PIN", Outcome::not_handled(), "tag"},
        {"longest known name", "business_broadcast_insights_sync", Outcome::not_handled(),
         "business_broadcast_insights_sync"},
        {"60 characters", sixty, Outcome::ignored("X"), std::string(48, 'a') + "\u2026"},
        {"48 characters", std::string(48, 'b'), Outcome::ignored("X"), std::string(48, 'b')},
        {"right-to-left override", "a\u202Eb", Outcome::applied("X"), "a\uFFFDb"},
        {"controls and marks", "\t\x7F\u0085\u061C\u200E\u2029\u2066\u206Fz", Outcome::applied("X"),
         "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz"},
        {"other non-ASCII kept", "caf\u00E9\u2600", Outcome::applied("X"), "caf\u00E9\u2600"},
        {"not UTF-8",
         "a\xFF"
         "b",
         Outcome::applied("X"), "a\uFFFDb"},
        {"cut counts characters, not bytes", std::string(47, 'c') + "\u00E9\u00E9",
         Outcome::applied("X"), std::string(47, 'c') + "\u00E9\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = AppStateAction::name(c.action, c.outcome);
        if (c.shown == "tag") {
            ASSERT_TRUE(shown.starts_with("unknown=")) << shown;
            EXPECT_TRUE(is_tag(shown.substr(8))) << shown;
        } else {
            EXPECT_EQ(shown, c.shown);
        }
    }
}

TEST(AppStateActionName, EveryKnownNameIsShownAsItIs) {
    const std::string names[] = {"nux",
                                 "clearChat",
                                 "call_log",
                                 "setting_disableLinkPreviews",
                                 "agentChatAssignmentOpenedStatus",
                                 "mark_chat_as_read"};
    for (const auto& name : names) {
        EXPECT_TRUE(AppStateAction::is_known(name)) << name;
        EXPECT_EQ(AppStateAction::name(name, Outcome::not_handled()), name);
    }
    EXPECT_FALSE(AppStateAction::is_known("call_log2"));
    EXPECT_FALSE(AppStateAction::is_known(""));
}

DecodedMutation mutation(std::vector<std::string> index,
                         std::optional<SyncActionValue> value = SyncActionValue{}) {
    return DecodedMutation{SyncdOperation::SYNCD_OPERATION_SET, std::move(index), std::move(value)};
}

TEST(ChatActionKindName, Table) {
    using Label = ChatActionLabel;
    auto with = [](auto fill) {
        SyncActionValue value;
        fill(value);
        return value;
    };
    struct Case {
        std::string name;
        DecodedMutation mutation;
        std::optional<Label> label;
    };
    const Case cases[] = {
        {"pin",
         mutation({"pin", "chat"}, with([](auto& v) { v.pin_action.emplace().pinned = true; })),
         Label{"pinned", Label::Flag{true}}},
        {"pin_v1",
         mutation({"pin_v1"}, with([](auto& v) { v.pin_action.emplace().pinned = false; })),
         Label{"pinned", Label::Flag{false}}},
        {"mute with end time", mutation({"mute"}, with([](auto& v) {
                                            auto& mute = v.mute_action.emplace();
                                            mute.muted = true;
                                            mute.mute_end_timestamp = 1234;
                                        })),
         Label{"muted", Label::FlagWithTime{true, 1234}}},
        {"mute without end time",
         mutation({"mute"}, with([](auto& v) { v.mute_action.emplace().muted = false; })),
         Label{"muted", Label::Flag{false}}},
        {"mute without a mute value", mutation({"mute"}), std::nullopt},
        {"mute with its flag unset",
         mutation({"mute"}, with([](auto& v) { v.mute_action.emplace().mute_end_timestamp = 5; })),
         std::nullopt},
        {"star", mutation({"star"}, with([](auto& v) { v.star_action.emplace().starred = true; })),
         Label{"starred", Label::Flag{true}}},
        {"lock",
         mutation({"lock"}, with([](auto& v) { v.lock_chat_action.emplace().locked = true; })),
         Label{"locked", Label::Flag{true}}},
        {"archive", mutation({"archive"}, with([](auto& v) {
                                 v.archive_chat_action.emplace().archived = true;
                             })),
         Label{"archived", Label::Flag{true}}},
        {"clearChat", mutation({"clearChat", "chat"}), Label{"", Label::ClearChat{}}},
        {"favorites", mutation({"favorites"}, with([](auto& v) {
                                   v.favorites_action.emplace().favorites.resize(3);
                               })),
         Label{"favorites", Label::Count{3}}},
        {"label_jid", mutation({"label_jid"}, with([](auto& v) {
                                   v.label_association_action.emplace().labeled = true;
                               })),
         Label{"labeled", Label::Flag{true}}},
        {"label_message", mutation({"label_message"}, with([](auto& v) {
                                       v.label_association_action.emplace().labeled = false;
                                   })),
         Label{"labeled", Label::Flag{false}}},
        {"deleteChat with chat and 0", mutation({"deleteChat", "chat", "0"}),
         Label{"delete_media", Label::Flag{false}}},
        {"deleteChat with chat and 1", mutation({"deleteChat", "chat", "1"}),
         Label{"delete_media", Label::Flag{true}}},
        {"deleteChat with only the chat", mutation({"deleteChat", "chat"}),
         Label{"delete_media", Label::Flag{true}}},
        {"label_edit", mutation({"label_edit"}, with([](auto& v) {
                                    v.label_edit_action.emplace().deleted = true;
                                })),
         Label{"deleted", Label::Flag{true}}},
        {"quick_reply", mutation({"quick_reply"}, with([](auto& v) {
                                     v.quick_reply_action.emplace().deleted = false;
                                 })),
         Label{"deleted", Label::Flag{false}}},
        {"markChatAsRead", mutation({"markChatAsRead"}, with([](auto& v) {
                                        v.mark_chat_as_read_action.emplace().read = true;
                                    })),
         Label{"read", Label::Flag{true}}},
        {"mark_chat_as_read", mutation({"mark_chat_as_read"}, with([](auto& v) {
                                           v.mark_chat_as_read_action.emplace().read = false;
                                       })),
         Label{"read", Label::Flag{false}}},
        {"userStatusMute", mutation({"userStatusMute"}, with([](auto& v) {
                                        v.user_status_mute_action.emplace().muted = true;
                                    })),
         Label{"muted", Label::Flag{true}}},
        {"favoriteSticker", mutation({"favoriteSticker"}, with([](auto& v) {
                                         v.sticker_action.emplace().is_favorite = true;
                                     })),
         Label{"favorite", Label::Flag{true}}},
        {"deleteMessageForMe", mutation({"deleteMessageForMe"}, with([](auto& v) {
                                            v.delete_message_for_me_action.emplace().delete_media =
                                                true;
                                        })),
         Label{"delete_media", Label::Flag{true}}},
        {"setting_disableLinkPreviews",
         mutation({"setting_disableLinkPreviews"}, with([](auto& v) {
                      v.privacy_setting_disable_link_previews_action.emplace().disabled = true;
                  })),
         Label{"disabled", Label::Flag{true}}},
        {"another action",
         mutation({"contact"}, with([](auto& v) { v.pin_action.emplace().pinned = true; })),
         std::nullopt},
        {"no value", mutation({"deleteChat", "chat"}, std::nullopt), std::nullopt},
        {"empty index", mutation({}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatActionKind::name(c.mutation), c.label);
    }
}

TEST(IndexElementLabel, AddressesShowOnlyTheirServerAndTheRestATag) {
    struct Case {
        std::string element;
        std::string shown;  // "tag" for an opaque tag
    };
    const Case cases[] = {
        {"0", "0"},
        {"15551234567:12@pn.ruvevidu.net", "\u2026@pn.ruvevidu.net"},  // a companion device
        {"15551234567@legacy.ruvevidu.net", "\u2026@pn.ruvevidu.net"},
        {"1234.5:2@lid", "\u2026@lid"},
        {"12345-678@group.ruvevidu.net", "\u2026@group.ruvevidu.net"},
        {"status@broadcast", "\u2026@broadcast"},
        {"lid", "\u2026@lid"},  // a server alone is an address too
        {"3EB0C4A1B2", "tag"},
        {"1", "tag"},
        {"", "tag"},
        {"someone@unknown.example", "tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const std::string shown = log_redact::index_element(c.element);
        if (c.shown == "tag") {
            EXPECT_TRUE(is_tag(shown)) << shown;
        } else {
            EXPECT_EQ(shown, c.shown);
        }
    }
}

TEST(IndexElementLabel, EqualTextsGiveEqualTagsWithinARun) {
    const std::string a = log_redact::index_element("3EB0C4A1B2");
    EXPECT_EQ(log_redact::index_element("3EB0C4A1B2"), a);
    EXPECT_NE(log_redact::index_element("3EB0C4A1B3"), a);
    // The unknown-action tag is the same keyed hash.
    EXPECT_EQ(AppStateAction::name("3EB0C4A1B2", Outcome::not_handled()), "unknown=" + a);
}

TEST(LogFingerprint, SameKeyedHashAsTheIndexTags) {
    EXPECT_EQ(log_redact::log_fingerprint("3EB0C4A1B2"), log_redact::index_element("3EB0C4A1B2"));
    EXPECT_EQ(log_redact::log_fingerprint_pair("key", "3EB0C4A1B2"), "key=" + log_redact::log_fingerprint("3EB0C4A1B2"));
    const std::string empty = log_redact::log_fingerprint("");
    ASSERT_EQ(empty.size(), 3u + 16u);
    EXPECT_EQ(empty.substr(0, 3), "id#");
    EXPECT_TRUE(std::ranges::all_of(empty.substr(3), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_EQ(log_redact::log_fingerprint(""), empty);
}

}  // namespace
}  // namespace corvana_core::appstate

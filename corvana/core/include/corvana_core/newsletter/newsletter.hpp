#pragma once

// Channel records: the metadata read from the channel queries' JSON answers, the inputs of
// those queries, and the messages of a channel read from the answer of the messages query.
// Pure functions: nothing is sent or stored.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/kinds.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_json/value.hpp"

namespace corvana_proto {
struct Message;
}

namespace corvana_core::newsletter {

struct NewsletterError {
    struct MissingId {
        friend bool operator==(const MissingId&, const MissingId&) = default;
    };
    struct InvalidId {
        corvana_binary::JidError error;
        friend bool operator==(const InvalidId&, const InvalidId&) = default;
    };
    struct MissingMessages {
        friend bool operator==(const MissingMessages&, const MissingMessages&) = default;
    };
    std::variant<MissingId, InvalidId, MissingMessages> kind;

    // "missing newsletter id", "invalid newsletter id: {}", "missing <messages> in newsletter
    // response"
    std::string to_string() const;
    friend bool operator==(const NewsletterError&, const NewsletterError&) = default;
};

enum class NewsletterVerification : std::uint8_t { Unverified, Verified };
enum class NewsletterState : std::uint8_t { Active, Suspended, GeoSuspended };
enum class NewsletterRole : std::uint8_t { Owner, Admin, Subscriber, Guest };

// A channel's metadata. The service's answers are read leniently: only a missing or malformed
// id fails; every other value falls back to its default.
struct NewsletterMetadata {
    std::optional<std::uint64_t> creation_time;  // seconds
    std::string name;
    std::optional<std::string> description;  // never empty
    std::optional<std::string> picture;      // direct path; may be empty
    std::optional<std::string> preview;      // direct path; may be empty
    std::optional<std::string> invite;
    corvana_binary::Jid id;
    std::uint64_t subscribers_count = 0;
    NewsletterVerification verification = NewsletterVerification::Unverified;
    NewsletterState state = NewsletterState::Active;
    std::optional<bool> mute_admin_activity;
    std::optional<bool> mute_follower_activity;
    std::optional<NewsletterRole> role;

    static std::expected<NewsletterMetadata, NewsletterError> from_json(
        const corvana_json::Value& value);
    // The answer's shape holding this record, which `from_json` reads back to the same record.
    corvana_json::Value to_json() const;

    friend bool operator==(const NewsletterMetadata&, const NewsletterMetadata&) = default;
};

// The variables of the channel metadata query.
struct NewsletterFetchInput {
    std::string key;   // a channel address in text form, or an invite code
    std::string type;  // "JID" for an address, "INVITE" for an invite code
    std::string view_role = "GUEST";
    bool fetch_creation_time = true;
    bool fetch_full_image = true;
    bool fetch_pinned_messages = false;
    bool fetch_status_metadata = false;
    bool fetch_viewer_metadata = true;
    bool fetch_wamo_sub = false;

    NewsletterFetchInput(std::string key, std::string type)
        : key(std::move(key)), type(std::move(type)) {}

    // The six flags, then "input" with "key", "type" and "view_role".
    corvana_json::Value variables() const;

    friend bool operator==(const NewsletterFetchInput&, const NewsletterFetchInput&) = default;
};

struct NewsletterUserSetting {
    // {"input": {"newsletter_id": the channel address, "type": setting, "value": "ON"/"OFF"}}
    static corvana_json::Value variables(const corvana_binary::Jid& newsletter,
                                         std::string_view setting, bool value);
};

struct NewsletterMessages {
    // The "messages" child of the channel's messages query (namespace "newsletter", type get,
    // to the service): attributes "type" "jid", "jid", "count" and, when given, "before".
    static corvana_binary::Node messages_node(const corvana_binary::Jid& newsletter,
                                              std::uint32_t count,
                                              std::optional<std::string_view> before);
    // The whole query: "newsletter", get, to the service's own address, holding
    // `messages_node`. `NewsletterMessage::parse_list` reads its answer.
    static InfoQuery query(const corvana_binary::Jid& newsletter, std::uint32_t count,
                           std::optional<std::string_view> before);
};

// Texts of a channel message's attributes: known ones as a kind, any other kept as text.
enum class NewsletterStanzaKind : std::uint8_t {
    Text,          // "text"
    Media,         // "media"
    Poll,          // "poll"
    Reaction,      // "reaction"
    Revoke,        // "revoke"
    PollCreation,  // "poll_creation"
    PollVote,      // "poll_vote"
    Edit,          // "edit"
};
using NewsletterStanzaType = std::variant<NewsletterStanzaKind, std::string>;

// The "edit" attribute: "", "1", "2", "3", "7", "8". The empty text is a value of its own, unlike
// a missing attribute.
enum class NewsletterEditKind : std::uint8_t { Empty, Edit, Pin, Three, SenderRevoke, AdminRevoke };
using NewsletterEdit = std::variant<NewsletterEditKind, std::string>;

enum class NewsletterPollType : std::uint8_t { Creation, QuizCreation, Vote, ResultSnapshot, Edit };

enum class NewsletterQuestionKind : std::uint8_t { Question, Reply };
using NewsletterQuestionType = std::variant<NewsletterQuestionKind, std::string>;

enum class NewsletterAssociationKind : std::uint8_t {
    HdImageDualUpload,    // "hd_image_dual_upload"
    HdVideoDualUpload,    // "hd_video_dual_upload"
    HevcVideoDualUpload,  // "hevc_video_dual_upload"
    MediaPoll,            // "media_poll"
    MotionPhoto,          // "motion_photo"
    PollAddOption,        // "poll_add_option"
    StickerAnnotation,    // "sticker_annotation"
};
using NewsletterAssociationType = std::variant<NewsletterAssociationKind, std::string>;

struct NewsletterReaction {
    std::string code;
    std::uint64_t count = 0;
    friend bool operator==(const NewsletterReaction&, const NewsletterReaction&) = default;
};

struct NewsletterVote {
    std::array<std::uint8_t, 32> option_hash{};
    std::uint64_t count = 0;
    friend bool operator==(const NewsletterVote&, const NewsletterVote&) = default;
};

struct NewsletterAdminProfile {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> picture_id;
    std::optional<std::string> picture_direct_path;
    friend bool operator==(const NewsletterAdminProfile&, const NewsletterAdminProfile&) = default;
};

struct NewsletterMessageMeta {
    std::optional<std::uint64_t> original_msg_t;
    std::optional<std::uint64_t> msg_edit_t;
    std::optional<NewsletterPollType> poll_type;  // read only for messages of type "poll"
    std::optional<std::string> content_type;
    std::optional<NewsletterQuestionType> question_type;
    std::optional<NewsletterAssociationType> association_type;
    bool is_wamo_sub = false;
    std::optional<NewsletterAdminProfile> admin_profile;
    friend bool operator==(const NewsletterMessageMeta&, const NewsletterMessageMeta&) = default;
};

// One message of a channel.
struct NewsletterMessage {
    std::uint64_t server_id = 0;
    std::string id;
    std::uint64_t timestamp = 0;
    std::optional<NewsletterStanzaType> stanza_type;
    std::optional<NewsletterEdit> edit;
    bool is_sender = false;
    // The decoded "plaintext" content; none when missing or not a message.
    std::shared_ptr<const corvana_proto::Message> message;
    // The "mediatype" of the "plaintext" child; an unknown text is kept as it came.
    std::optional<NewsletterMediaType> media_type;
    std::vector<NewsletterReaction> reactions;
    std::vector<NewsletterVote> votes;
    std::optional<NewsletterMessageMeta> meta;
    std::optional<std::uint64_t> forwards_count;
    std::optional<std::uint64_t> views_count;
    std::optional<std::uint64_t> responses_count;
    std::optional<std::vector<std::uint8_t>> rcat;

    // Reads the answer of the messages query. A "message" without a decimal "server_id" is left
    // out; malformed optional values take their defaults.
    static std::expected<std::vector<NewsletterMessage>, NewsletterError> parse_list(
        const corvana_binary::Node& answer);
};

}  // namespace corvana_core::newsletter

template <>
struct fmt::formatter<corvana_core::newsletter::NewsletterError>
    : fmt::formatter<std::string_view> {
    auto format(const corvana_core::newsletter::NewsletterError& e,
                fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};

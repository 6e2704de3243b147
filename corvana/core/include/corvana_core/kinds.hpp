#pragma once

// Small kinds that the client logs by name or reads from the service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvana_proto {
enum class HistorySyncType : std::int32_t;
}

namespace corvana_core {

// The protocol's history-sync chunk kinds by their names: INITIAL_BOOTSTRAP, ..., FULL, ...,
// MESSAGE_ACCESS_STATUS; a number outside the protocol's shows as itself.
std::string debug_string(corvana_proto::HistorySyncType type);
// None, or Some(RECENT).
std::string debug_string(std::optional<corvana_proto::HistorySyncType> type);

// The outcome of applying a group-call snapshot to the call registry.
enum class GroupCallSnapshotOutcome : std::uint8_t {
    Applied,
    Stale,
    UnknownCall,
    IdentityMismatch,
    InvalidSnapshot,
};
std::string_view debug_string(GroupCallSnapshotOutcome outcome);

enum class CallAudioCodec : std::uint8_t { Mlow, Opus };
std::string_view debug_string(CallAudioCodec codec);

// The media type of a channel message, read from its text.
struct NewsletterMediaType {
    enum class Known : std::uint8_t {
        FirstPartySticker,   // "1p_sticker"
        Audio,               // "audio"
        AvatarSticker,       // "avatar_sticker"
        CatalogLink,         // "cataloglink"
        Collection,          // "collection"
        Document,            // "document"
        GenaiSticker,        // "genai_sticker"
        Gif,                 // "gif"
        Image,               // "image"
        MotionPhoto,         // "motion_photo"
        MotionVideo,         // "motion_video"
        ProductLink,         // "productlink"
        Ptt,                 // "ptt"
        Ptv,                 // "ptv"
        Sticker,             // "sticker"
        StickerPack,         // "sticker_pack"
        Url,                 // "url"
        UserCreatedSticker,  // "user_created_sticker"
        Vcard,               // "vcard"
        Video,               // "video"
    };
    // Any other text, the empty one included.
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Known, Other> value;

    // An exact, case-sensitive match; never fails.
    static NewsletterMediaType from_text(std::string_view text);
    // The text it was read from.
    std::string_view text() const;
    std::string debug_string() const;  // Image, Other("Image")
    friend bool operator==(const NewsletterMediaType&, const NewsletterMediaType&) = default;
};

}  // namespace corvana_core

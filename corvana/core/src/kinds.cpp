#include "corvana_core/kinds.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_core {

std::string debug_string(corvana_proto::HistorySyncType type) {
    static constexpr std::array<std::string_view, 9> names = {
        "INITIAL_BOOTSTRAP",
        "INITIAL_STATUS_V3",
        "FULL",
        "RECENT",
        "PUSH_NAME",
        "NON_BLOCKING_DATA",
        "ON_DEMAND",
        "NO_HISTORY",
        "MESSAGE_ACCESS_STATUS",
    };
    const auto number = static_cast<std::int32_t>(type);
    if (number >= 0 && static_cast<std::size_t>(number) < names.size())
        return std::string(names[static_cast<std::size_t>(number)]);
    return fmt::format("{}", number);
}

std::string debug_string(std::optional<corvana_proto::HistorySyncType> type) {
    if (!type) return "None";
    return fmt::format("Some({})", debug_string(*type));
}

std::string_view debug_string(GroupCallSnapshotOutcome outcome) {
    switch (outcome) {
        case GroupCallSnapshotOutcome::Applied:
            return "Applied";
        case GroupCallSnapshotOutcome::Stale:
            return "Stale";
        case GroupCallSnapshotOutcome::UnknownCall:
            return "UnknownCall";
        case GroupCallSnapshotOutcome::IdentityMismatch:
            return "IdentityMismatch";
        case GroupCallSnapshotOutcome::InvalidSnapshot:
            return "InvalidSnapshot";
    }
    return "InvalidSnapshot";
}

std::string_view debug_string(CallAudioCodec codec) {
    return codec == CallAudioCodec::Mlow ? "Mlow" : "Opus";
}

namespace {

using Known = NewsletterMediaType::Known;

struct MediaName {
    std::string_view text;
    std::string_view name;
    Known known;
};

// In the order of `Known`.
constexpr std::array<MediaName, 20> media_names = {{
    {"1p_sticker", "FirstPartySticker", Known::FirstPartySticker},
    {"audio", "Audio", Known::Audio},
    {"avatar_sticker", "AvatarSticker", Known::AvatarSticker},
    {"cataloglink", "CatalogLink", Known::CatalogLink},
    {"collection", "Collection", Known::Collection},
    {"document", "Document", Known::Document},
    {"genai_sticker", "GenaiSticker", Known::GenaiSticker},
    {"gif", "Gif", Known::Gif},
    {"image", "Image", Known::Image},
    {"motion_photo", "MotionPhoto", Known::MotionPhoto},
    {"motion_video", "MotionVideo", Known::MotionVideo},
    {"productlink", "ProductLink", Known::ProductLink},
    {"ptt", "Ptt", Known::Ptt},
    {"ptv", "Ptv", Known::Ptv},
    {"sticker", "Sticker", Known::Sticker},
    {"sticker_pack", "StickerPack", Known::StickerPack},
    {"url", "Url", Known::Url},
    {"user_created_sticker", "UserCreatedSticker", Known::UserCreatedSticker},
    {"vcard", "Vcard", Known::Vcard},
    {"video", "Video", Known::Video},
}};

const MediaName& entry(Known known) {
    return media_names[static_cast<std::size_t>(known)];
}

}  // namespace

NewsletterMediaType NewsletterMediaType::from_text(std::string_view text) {
    for (const auto& media : media_names) {
        if (media.text == text) return {media.known};
    }
    return {Other{std::string(text)}};
}

std::string_view NewsletterMediaType::text() const {
    if (const auto* known = std::get_if<Known>(&value)) return entry(*known).text;
    return std::get<Other>(value).text;
}

std::string NewsletterMediaType::debug_string() const {
    if (const auto* known = std::get_if<Known>(&value)) return std::string(entry(*known).name);
    return fmt::format("Other({})", corvana_runtime::debug_quoted(std::get<Other>(value).text));
}

}  // namespace corvana_core

#pragma once

// Profile pictures and the status text: the picture query and its answer, setting the own (or a
// group's) picture, and setting the status text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::profile {

enum class ProfilePictureType : std::uint8_t { Image, Preview };

struct ProfilePictureRequest {
    corvana_binary::Jid jid;
    ProfilePictureType picture_type = ProfilePictureType::Image;
    std::optional<std::string> existing_id;
    std::optional<std::string> invite;
    std::optional<std::string> persona_id;
    std::optional<corvana_binary::Jid> common_gid;
    std::optional<std::vector<std::uint8_t>> tc_token;
    std::optional<std::chrono::milliseconds> timeout;
    // Ask the group server for the picture of a community group.
    bool via_parent_group = false;

    static ProfilePictureRequest make(corvana_binary::Jid jid, ProfilePictureType type) {
        ProfilePictureRequest r;
        r.jid = std::move(jid);
        r.picture_type = type;
        return r;
    }
};

struct ProfilePicture {
    std::string id;
    std::string url;
    std::optional<std::string> direct_path;
    std::optional<std::string> hash;
    friend bool operator==(const ProfilePicture&, const ProfilePicture&) = default;
};

struct ProfilePictureResult {
    struct Unchanged {
        friend bool operator==(const Unchanged&, const Unchanged&) = default;
    };
    struct NoPicture {
        friend bool operator==(const NoPicture&, const NoPicture&) = default;
    };
    struct NotAuthorized {
        friend bool operator==(const NotAuthorized&, const NotAuthorized&) = default;
    };
    struct RateLimited {
        friend bool operator==(const RateLimited&, const RateLimited&) = default;
    };
    std::variant<ProfilePicture, Unchanged, NoPicture, NotAuthorized, RateLimited> value;
    friend bool operator==(const ProfilePictureResult&, const ProfilePictureResult&) = default;
};

InfoQuery build_picture_query_iq(const ProfilePictureRequest& request);
std::expected<ProfilePictureResult, corvana_runtime::Error> parse_picture_response(
    const ProfilePictureRequest& request, const corvana_binary::NodeRef& response);

// Setting a picture, or removing it when `picture` is absent; for `target` instead of the own
// profile when given.
struct SetPictureRequest {
    std::optional<std::vector<std::uint8_t>> picture;
    std::optional<corvana_binary::Jid> target;
};

InfoQuery build_set_picture_iq(SetPictureRequest request);
// The new picture's id; for a removal the id when the answer has one, else the empty text.
std::expected<std::string, corvana_runtime::Error> parse_set_picture_response(
    const SetPictureRequest& request, const corvana_binary::NodeRef& response);

struct StatusRequest {
    std::string text;
};

InfoQuery build_set_status_iq(const StatusRequest& request);

}  // namespace corvana_core::profile

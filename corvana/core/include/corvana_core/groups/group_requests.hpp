#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/utf8.hpp"

namespace corvana_core {

// Joining a group by an invitation; the application has checked `expiration` already.
struct GroupInviteAcceptRequest {
    std::string code;
    corvana_binary::Jid group;
    corvana_binary::Jid admin;
    std::uint64_t expiration = 0;  // seconds since the Unix epoch
};

// Setting a group's picture, or removing it when `image` is absent.
struct GroupPictureRequest {
    corvana_binary::Jid group;
    std::optional<std::vector<std::uint8_t>> image;
};

struct ParticipantChangeRequest {
    std::vector<corvana_binary::Jid> participants;
    corvana_binary::Jid group;
    std::uint8_t action = 0;
};

namespace group_request {
GroupInviteAcceptRequest new_invite_accept(const corvana_binary::Jid& group, std::string_view code,
                                           std::uint64_t expiration,
                                           const corvana_binary::Jid& admin);
// With the bytes when there are any, else a removal.
GroupPictureRequest for_jid_with(const corvana_binary::Jid& group, std::vector<std::uint8_t> image);
GroupPictureRequest for_jid(const corvana_binary::Jid& group);
// Empty bytes are a programming error: callers that may hold none use `for_jid_with`.
GroupPictureRequest with_image(const corvana_binary::Jid& group, std::vector<std::uint8_t> image);
}  // namespace group_request

namespace groups {
ParticipantChangeRequest participant_request(const corvana_binary::Jid& group,
                                             std::span<const corvana_binary::Jid> participants);
ParticipantChangeRequest participant_request_alt(const corvana_binary::Jid& group,
                                                 std::span<const corvana_binary::Jid> participants);
}  // namespace groups

namespace connect {
// A copy of `bytes` as text, or where they stop being UTF-8.
std::expected<std::string, corvana_runtime::Utf8Fault> owned_text(
    std::span<const std::uint8_t> bytes);
}  // namespace connect

}  // namespace corvana_core

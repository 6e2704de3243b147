#include "corvana_core/groups/group_requests.hpp"

#include "corvana_runtime/fatal.hpp"

namespace corvana_core {

namespace group_request {

GroupInviteAcceptRequest new_invite_accept(const corvana_binary::Jid& group, std::string_view code,
                                           std::uint64_t expiration,
                                           const corvana_binary::Jid& admin) {
    return {std::string(code), group, admin, expiration};
}

GroupPictureRequest for_jid_with(const corvana_binary::Jid& group,
                                 std::vector<std::uint8_t> image) {
    if (image.empty()) return for_jid(group);
    return with_image(group, std::move(image));
}

GroupPictureRequest for_jid(const corvana_binary::Jid& group) {
    return {group, std::nullopt};
}

GroupPictureRequest with_image(const corvana_binary::Jid& group, std::vector<std::uint8_t> image) {
    if (image.empty())
        corvana_runtime::fatal("image_data cannot be empty; use remove_group() to delete");
    return {group, std::move(image)};
}

}  // namespace group_request

namespace groups {

ParticipantChangeRequest participant_request(const corvana_binary::Jid& group,
                                             std::span<const corvana_binary::Jid> participants) {
    return {{participants.begin(), participants.end()}, group, 0};
}

ParticipantChangeRequest participant_request_alt(
    const corvana_binary::Jid& group, std::span<const corvana_binary::Jid> participants) {
    return {{participants.begin(), participants.end()}, group, 1};
}

}  // namespace groups

namespace connect {

std::expected<std::string, corvana_runtime::Utf8Fault> owned_text(
    std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto fault = corvana_runtime::first_utf8_fault(text)) return std::unexpected(*fault);
    return std::string(text);
}

}  // namespace connect

}  // namespace corvana_core

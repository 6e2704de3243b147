#include "corvana_core/poll/validate_creation.hpp"

#include <openssl/sha.h>

#include <array>
#include <unordered_set>

#include <fmt/format.h>

namespace corvana_core::poll {

namespace {

using corvana_proto::PollCreationMessage;

std::unexpected<corvana_runtime::Error> invalid(std::string text) {
    return std::unexpected(corvana_runtime::Error{std::move(text), {}});
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    std::string hex;
    hex.reserve(2 * digest.size());
    for (unsigned char byte : digest) fmt::format_to(std::back_inserter(hex), "{:02x}", byte);
    return hex;
}

}  // namespace

std::expected<PollCreationMessage, corvana_runtime::Error> validate_creation(
    std::string_view question, std::span<const std::string> options, std::uint32_t selectable_count,
    bool quiz, std::size_t correct_index) {
    if (options.size() < min_options) return invalid("poll must have at least 2 options");
    if (options.size() > max_options) return invalid("polls can have a maximum of 12 options");
    if (selectable_count == 0 || selectable_count > options.size())
        return invalid(fmt::format("selectable_count must be between 1 and {} (got {})",
                                   options.size(), selectable_count));
    std::unordered_set<std::string_view> seen;
    for (const std::string& option : options) {
        if (!seen.insert(option).second)
            return invalid(fmt::format("duplicate option name: {}", option));
    }
    if (quiz && correct_index >= options.size())
        return invalid(fmt::format("correct_index {} out of range (poll has {} options)",
                                   correct_index, options.size()));

    PollCreationMessage poll;
    poll.name = std::string(question);
    poll.options.reserve(options.size());
    for (const std::string& option : options) {
        PollCreationMessage::Option entry;
        entry.option_name = option;
        poll.options.push_back(std::move(entry));
    }
    poll.selectable_options_count = selectable_count;
    poll.poll_content_type = PollCreationMessage::PollContentType::TEXT;
    if (quiz) {
        poll.poll_type = PollCreationMessage::PollType::QUIZ;
        auto& answer = poll.correct_answer.emplace();
        answer.option_name = options[correct_index];
        answer.option_hash = sha256_hex(options[correct_index]);
    }
    return poll;
}

}  // namespace corvana_core::poll

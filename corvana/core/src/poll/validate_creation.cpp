#include "corvana_core/poll/validate_creation.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "corvana_core/text.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_core::poll {

namespace {

using corvana_proto::PollCreationMessage;

using Error = PollCreationError;
using corvana_runtime::Overloaded;

template <class Kind>
std::unexpected<Error> invalid(Kind kind) {
    return std::unexpected(Error{std::move(kind)});
}

std::string sha256_hex(std::string_view value) {
    return corvana_runtime::hex_text(corvana_signal::crypto::sha256_digest(text::bytes_of(value)));
}

}  // namespace

std::string PollCreationError::to_string() const {
    return std::visit(
        Overloaded{
            [](const TooFewOptions&) { return std::string("poll must have at least 2 options"); },
            [](const TooManyOptions&) {
                return std::string("polls can have a maximum of 12 options");
            },
            [](const SelectableCount& e) {
                return fmt::format("selectable_count must be between 1 and {} (got {})", e.options,
                                   e.got);
            },
            [](const DuplicateOption& e) {
                return fmt::format("duplicate option name: {}", e.name);
            },
            [](const CorrectIndexOutOfRange& e) {
                return fmt::format("correct_index {} out of range (poll has {} options)", e.index,
                                   e.options);
            },
        },
        kind);
}

std::string PollCreationError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const TooFewOptions&) { return std::string("TooFewOptions"); },
            [](const TooManyOptions&) { return std::string("TooManyOptions"); },
            [](const SelectableCount& e) {
                return fmt::format("SelectableCount {{ options: {}, got: {} }}", e.options, e.got);
            },
            [](const DuplicateOption& e) {
                return fmt::format("DuplicateOption({})", corvana_runtime::debug_quoted(e.name));
            },
            [](const CorrectIndexOutOfRange& e) {
                return fmt::format("CorrectIndexOutOfRange {{ index: {}, options: {} }}", e.index,
                                   e.options);
            },
        },
        kind);
}

std::expected<PollCreationMessage, PollCreationError> validate_creation(
    std::string_view question, std::span<const std::string> options, std::uint32_t selectable_count,
    bool quiz, std::size_t correct_index) {
    if (options.size() < min_options) return invalid(Error::TooFewOptions{});
    if (options.size() > max_options) return invalid(Error::TooManyOptions{});
    if (selectable_count == 0 || selectable_count > options.size())
        return invalid(Error::SelectableCount{options.size(), selectable_count});
    std::unordered_set<std::string_view> seen;
    for (const std::string& option : options) {
        if (!seen.insert(option).second) return invalid(Error::DuplicateOption{option});
    }
    if (quiz && correct_index >= options.size())
        return invalid(Error::CorrectIndexOutOfRange{correct_index, options.size()});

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

#pragma once

// One app-state mutation after decryption and decoding, as the feature handlers see it, and what
// a handler made of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_proto/schema/app_state.hpp"
#include "corvana_proto/schema/sync_action.hpp"

namespace corvana_core::appstate {

using corvana_proto::SyncActionValue;
using corvana_proto::SyncdOperation;

struct DecodedMutation {
    SyncdOperation operation = SyncdOperation::SYNCD_OPERATION_SET;
    // The first element names the action, and with it the kind of entry.
    std::vector<std::string> index;
    // Handlers may move parts out of it.
    std::optional<SyncActionValue> value;

    bool is_set() const { return operation == SyncdOperation::SYNCD_OPERATION_SET; }
    // The first index element; empty when the index is.
    std::string_view action_name() const {
        return index.empty() ? std::string_view() : std::string_view(index.front());
    }
    // When the action was taken, in milliseconds since the Unix epoch.
    std::optional<std::int64_t> timestamp() const {
        return value ? value->timestamp : std::nullopt;
    }
};

// What one handler of the dispatcher's chain made of a mutation.
struct MutationOutcome {
    // The mutation was the handler's and took effect.
    struct Applied {
        std::string label;
        friend bool operator==(const Applied&, const Applied&) = default;
    };
    // The mutation was the handler's, with nothing to do.
    struct Ignored {
        std::string label;
        friend bool operator==(const Ignored&, const Ignored&) = default;
    };
    // The mutation was the handler's but malformed.
    struct Skipped {
        std::string reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    // Not the handler's: the dispatcher offers it to the next one.
    struct NotHandled {
        friend bool operator==(const NotHandled&, const NotHandled&) = default;
    };

    std::variant<Applied, Ignored, Skipped, NotHandled> kind;

    static MutationOutcome applied(std::string label) { return {Applied{std::move(label)}}; }
    static MutationOutcome ignored(std::string label) { return {Ignored{std::move(label)}}; }
    static MutationOutcome skipped(std::string reason) { return {Skipped{std::move(reason)}}; }
    static MutationOutcome not_handled() { return {NotHandled{}}; }

    bool claimed() const { return !std::holds_alternative<NotHandled>(kind); }
    friend bool operator==(const MutationOutcome&, const MutationOutcome&) = default;
};

}  // namespace corvana_core::appstate

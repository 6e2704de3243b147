#pragma once

// The budgets one decode hands down the nesting of records.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "corvana_proto/error.hpp"
#include "corvana_proto/input.hpp"

namespace corvana_proto {

inline constexpr std::uint32_t recursion_limit = 100;
inline constexpr std::size_t element_memory_allowance = 33'554'432;
inline constexpr std::uint32_t unknown_field_allowance = 1'000'000;

// The counters shared by every level of one top-level decode; lives in that call's frame.
struct DecodeBudget {
    std::size_t element_memory = element_memory_allowance;
    std::uint32_t unknown_fields = unknown_field_allowance;
};

// Passed by value down the nesting: the depth shrinks per level, the counters are shared.
// A context without a counter imposes no limit of that kind.
struct DecodeContext {
    std::uint32_t recursion_budget = recursion_limit;
    std::size_t* element_memory = nullptr;
    std::uint32_t* unknown_fields = nullptr;

    // The context of a top-level decode: depth 100 and both allowances, counted in `budget`.
    static DecodeContext top_level(DecodeBudget& budget) {
        return DecodeContext{recursion_limit, &budget.element_memory, &budget.unknown_fields};
    }

    // The context one level down, refused when no depth is left.
    std::expected<DecodeContext, DecodeError> enter_nested() const {
        if (recursion_budget == 0) return std::unexpected(DecodeError::RecursionLimitExceeded{});
        DecodeContext child = *this;
        --child.recursion_budget;
        return child;
    }

    // Takes `bytes` from the element allowance; a charge larger than what is left fails and
    // takes nothing.
    std::expected<void, DecodeError> charge(std::size_t bytes) const {
        if (element_memory == nullptr) return {};
        if (bytes > *element_memory)
            return std::unexpected(DecodeError::ElementMemoryLimitExceeded{});
        *element_memory -= bytes;
        return {};
    }

    // For a record that keeps an unknown field; the records of this schema keep none.
    std::expected<void, DecodeError> charge_unknown_field() const {
        if (unknown_fields == nullptr) return {};
        if (*unknown_fields == 0) return std::unexpected(DecodeError::UnknownFieldLimitExceeded{});
        --*unknown_fields;
        return {};
    }
};

// Applies fields from `in` until it is used up: `merge_field(tag, in, ctx)` takes each field's
// value after its tag. The loop of a top-level decode and of every nested record.
template <class MergeField>
DecodeStatus merge_fields(InputCursor& in, const DecodeContext& ctx,
                                              MergeField&& merge_field) {
    while (!in.empty()) {
        // The tag stays in registers on the common path; an expected<Tag> would go through memory.
        Tag tag{};
        if (!wire::try_read_short_tag(in, tag)) {
            auto long_tag = wire::detail::read_tag_slow(in);
            if (!long_tag) return std::unexpected(long_tag.error());
            tag = *long_tag;
        }
        if (auto applied = merge_field(tag, in, ctx); !applied) return applied;
    }
    return {};
}

// One length-prefixed nested record: the depth check comes before the length is read; the
// fields inside see one level less and cannot read past the record's own end.
template <class MergeField>
DecodeStatus merge_nested(InputCursor& in, const DecodeContext& ctx,
                                              MergeField&& merge_field) {
    auto child = ctx.enter_nested();
    if (!child) return std::unexpected(child.error());
    auto body = wire::read_length_delimited(in);
    if (!body) return std::unexpected(body.error());
    return merge_fields(*body, *child, std::forward<MergeField>(merge_field));
}

}  // namespace corvana_proto

namespace corvana_proto {

// The one decoder of every record made of a single optional bytes field numbered 1: reads one
// length-prefixed occurrence into `data_1`, later occurrences of the field replacing earlier ones.
DecodeStatus merge_single_bytes_record(
    std::optional<std::vector<std::uint8_t>>& data_1, InputCursor& in,
    std::uint32_t recursion_budget);

}  // namespace corvana_proto

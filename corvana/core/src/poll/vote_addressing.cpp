#include "corvana_core/poll/vote_addressing.hpp"

#include <string>

#include "corvana_runtime/error.hpp"

namespace corvana_core::poll {

namespace {

struct Forms {
    std::string_view texts[2];
    std::size_t count = 0;
};

Forms forms_of(std::string_view primary, std::optional<std::string_view> alternate) {
    Forms f;
    f.texts[f.count++] = primary;
    if (alternate && *alternate != primary) f.texts[f.count++] = *alternate;
    return f;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, corvana_runtime::Error> vote_addressing(
    std::string_view first_primary, std::optional<std::string_view> first_alternate,
    std::string_view second_primary, std::optional<std::string_view> second_alternate,
    const AddonDecrypt& decrypt) {
    const Forms first = forms_of(first_primary, first_alternate);
    const Forms second = forms_of(second_primary, second_alternate);
    std::optional<corvana_runtime::Error> last_error;
    for (std::size_t i = 0; i < first.count; ++i) {
        for (std::size_t j = 0; j < second.count; ++j) {
            auto attempt = decrypt(first.texts[i], second.texts[j]);
            if (attempt) return std::move(*attempt);
            last_error = std::move(attempt.error());
        }
    }
    if (last_error) return std::unexpected(std::move(*last_error));
    return std::unexpected(corvana_runtime::Error("no poll vote addressing available"));
}

}  // namespace corvana_core::poll

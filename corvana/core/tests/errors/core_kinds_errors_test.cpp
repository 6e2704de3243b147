#include <gtest/gtest.h>

#include "corvana_core/errors/core_kinds.hpp"
#include "corvana_runtime/error.hpp"
#include "error_table.hpp"

namespace {

using corvana_core::test::expect_renderings;

TEST(CoreErrorKinds, Renderings) {
    expect_renderings(corvana_core::RequestServerError{404, "item-not-found"},
                      {"server error: code=404, text='item-not-found'",
                       R"(RequestServerError { code: 404, text: "item-not-found" })", std::nullopt});
    expect_renderings(corvana_core::SpawnCanceled{},
                      {"spawned task did not produce a result (panic or runtime shutdown)", "SpawnCanceled", std::nullopt});
    expect_renderings(corvana_core::HkdfLengthError{}, {"HKDF-SHA256 output length is invalid", "HkdfLengthError", std::nullopt});
}

TEST(CoreErrorKinds, SharedSendFailureShowsWhatItWraps) {
    corvana_core::SharedSendFailure shared{corvana_runtime::AnyError(corvana_core::SpawnCanceled{})};
    expect_renderings(shared, {"spawned task did not produce a result (panic or runtime shutdown)",
                               "SharedSendFailure(SpawnCanceled)",
                               "spawned task did not produce a result (panic or runtime shutdown)"});
    EXPECT_NE(corvana_runtime::ErrorRef(shared).find<corvana_core::SpawnCanceled>(), nullptr);
}

}  // namespace

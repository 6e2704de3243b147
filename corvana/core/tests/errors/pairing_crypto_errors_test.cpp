#include "corvana_core/errors/pairing_crypto.hpp"

#include <gtest/gtest.h>

#include "corvana_core/errors/pair_code.hpp"
#include "corvana_runtime/error.hpp"
#include "error_table.hpp"

namespace {

using corvana_core::PairCodeError;
using corvana_core::PairingCryptoError;

TEST(PairingCryptoError, Renderings) {
    const PairingCryptoError wrapped{
        3, "bundle", corvana_runtime::AnyError(PairCodeError{PairCodeError::BundleKeyDerivation{}})};
    corvana_core::test::expect_renderings(
        wrapped, {"pairing crypto failed with code 3: bundle (source: HKDF expand failed for "
                  "bundle encryption key)",
                  "PairingCryptoError { code: 3, message: \"bundle\", source: BundleKeyDerivation }",
                  "HKDF expand failed for bundle encryption key"});
    EXPECT_NE(corvana_runtime::ErrorRef(wrapped).find<PairCodeError>(), nullptr);
}

}  // namespace

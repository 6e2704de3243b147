// Peer data operation requests, results and responses.

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::Golden;
using test_support::record_error;
using test_support::slot_sizes;

}  // namespace
}  // namespace corvana_proto

// The context record of message contents and the ad, business and tracking records it holds.

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;

}  // namespace
}  // namespace corvana_proto

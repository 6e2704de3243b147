// App-state sync patches, snapshots, mutation blobs, blob references and snapshot recovery.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/app_state.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::encode;
using test_support::ErrorCase;
using test_support::expect_decode_errors;
using test_support::expect_entry_golden;
using test_support::minus_one;
using test_support::operator+;
using test_support::slot_sizes;

using Operation = OpenEnum<SyncdOperation>;

// The other names these types go by.
static_assert(std::is_same_v<SyncdIndex, SyncdBlob>);
static_assert(std::is_same_v<SyncdValue, SyncdBlob>);
static_assert(std::is_same_v<SyncdKeyId, SyncdBlob>);
static_assert(std::is_same_v<SyncdExitCode, SyncdStatus>);

// Invalid UTF-8 as a two-byte length-delimited body.
const Bytes bad_text = bytes({0x02, 0xC3, 0x28});

SyncdBlob blob(Bytes data) {
    return SyncdBlob{.blob = std::move(data)};
}

// A patch with every field present, each nested record small enough to read by eye.
SyncdPatch full_patch() {
    return SyncdPatch{
        .version = SyncdVersion{.version = 3},
        .mutations = {SyncdMutation{.operation = SyncdOperation::SYNCD_OPERATION_SET,
                                    .record = SyncdRecord{.index = blob({0x11}),
                                                          .value = blob({0x22, 0x23}),
                                                          .key_id = blob({0x33})}}},
        .external_mutations = ExternalBlobReference{.direct_path = "/p"},
        .snapshot_mac = Bytes{0x44},
        .patch_mac = Bytes{0x55},
        .key_id = blob({0x66}),
        .status = SyncdStatus{.code = 0, .text = "x"},
        .device_index = 300,
        .debug_data = Bytes{},
    };
}

const Bytes full_patch_bytes = bytes({
    0x0A, 0x02, 0x08, 0x03,                   // 1 version
    0x12, 0x14, 0x08, 0x00, 0x12, 0x10,       // 2 mutation: SET, record
    0x0A, 0x03, 0x0A, 0x01, 0x11,             //   index
    0x12, 0x04, 0x0A, 0x02, 0x22, 0x23,       //   value
    0x1A, 0x03, 0x0A, 0x01, 0x33,             //   key id
    0x1A, 0x04, 0x12, 0x02, '/',  'p',        // 3 external mutations
    0x22, 0x01, 0x44,                         // 4 snapshot MAC
    0x2A, 0x01, 0x55,                         // 5 patch MAC
    0x32, 0x03, 0x0A, 0x01, 0x66,             // 6 key id
    0x3A, 0x05, 0x08, 0x00, 0x12, 0x01, 'x',  // 7 status
    0x40, 0xAC, 0x02,                         // 8 device index
    0x4A, 0x00,                               // 9 debug data, present and empty
});

// ---------------------------------------------------------------------------------------------
// Patches

TEST(AppStatePatchRecords, GoldenEncodings) {
    expect_entry_golden<SyncdPatch>({
        {"nothing present", SyncdPatch{}, Bytes{}},
        {"every field, in number order", full_patch(), full_patch_bytes},
        {"a key id without its blob is an empty body", SyncdPatch{.key_id = SyncdBlob{}},
         bytes({0x32, 0x00})},
        {"a mutation without an operation writes no field 1",
         SyncdPatch{.mutations = {SyncdMutation{.record = SyncdRecord{}}}},
         bytes({0x12, 0x02, 0x12, 0x00})},
        {"an unknown operation is written back as it came",
         SyncdPatch{.mutations = {SyncdMutation{.operation = Operation(7)}}},
         bytes({0x12, 0x02, 0x08, 0x07})},
        {"a negative operation is sign-extended",
         SyncdPatch{.mutations = {SyncdMutation{.operation = Operation(-1)}}},
         bytes({0x12, 0x0B, 0x08}) + minus_one},
        {"mutations in list order, an empty one included",
         SyncdPatch{
             .mutations = {SyncdMutation{.operation = SyncdOperation::SYNCD_OPERATION_REMOVE},
                           SyncdMutation{}}},
         bytes({0x12, 0x02, 0x08, 0x01, 0x12, 0x00})},
    });
}

TEST(AppStatePatchRecords, SlotsFollowTheWriteOrder) {
    // Version, the mutation, its record and the record's three blobs, then the external
    // reference, the key id and the status.
    EXPECT_EQ(slot_sizes(full_patch()), (std::vector<std::uint32_t>{2, 20, 16, 3, 4, 3, 4, 3, 5}));
}

TEST(AppStatePatchRecords, OperationKeepsAnyNumber) {
    struct Case {
        std::string_view name;
        Bytes varint;
        std::int32_t raw;
        bool known;
        Bytes written;
    };
    const Case cases[] = {
        {"SET", bytes({0x00}), 0, true, bytes({0x00})},
        {"REMOVE", bytes({0x01}), 1, true, bytes({0x01})},
        {"undeclared", bytes({0x07}), 7, false, bytes({0x07})},
        {"the low 32 bits of a longer varint", bytes({0x87, 0x80, 0x80, 0x80, 0x10}), 7, false,
         bytes({0x07})},
        {"negative", minus_one, -1, false, minus_one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes mutation = bytes({0x08}) + c.varint;
        const Bytes input = bytes({0x12, static_cast<int>(mutation.size())}) + mutation;
        const SyncdPatch patch = decode<SyncdPatch>(input);
        ASSERT_EQ(patch.mutations.size(), 1u);
        ASSERT_TRUE(patch.mutations[0].operation);
        EXPECT_EQ(patch.mutations[0].operation->raw, c.raw);
        EXPECT_EQ(patch.mutations[0].operation->known(), c.known);
        const Bytes rewritten = bytes({0x08}) + c.written;
        EXPECT_EQ(encode(patch), bytes({0x12, static_cast<int>(rewritten.size())}) + rewritten);
    }
}

TEST(AppStatePatchRecords, Decoding) {
    // A value far shorter than IV and MAC decodes; rejecting it is the sync code's business.
    const SyncdPatch short_value =
        decode<SyncdPatch>(bytes({0x12, 0x06, 0x12, 0x04, 0x12, 0x02, 0x0A, 0x00}));
    ASSERT_EQ(short_value.mutations.size(), 1u);
    EXPECT_EQ(short_value.mutations[0].record->value->blob, Bytes{});

    // A second key id merges into the first and replaces its blob; undeclared fields, at the top
    // and inside a blob, are skipped and not written again.
    const SyncdPatch merged = decode<SyncdPatch>(bytes(
        {0x32, 0x03, 0x0A, 0x01, 0x01, 0x50, 0x01, 0x32, 0x05, 0x10, 0x09, 0x0A, 0x01, 0x02}));
    EXPECT_EQ(merged, SyncdPatch{.key_id = blob({0x02})});
    EXPECT_EQ(encode(merged), bytes({0x32, 0x03, 0x0A, 0x01, 0x02}));
}

TEST(AppStatePatchRecords, DecodeErrors) {
    const ErrorCase cases[] = {
        {"mutations as a varint", bytes({0x10, 0x01}),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"device index length-delimited", bytes({0x42, 0x00}),
         "wire type mismatch on field 8: expected 0, got 2"},
        {"version number length-delimited", bytes({0x0A, 0x02, 0x0A, 0x00}),
         "wire type mismatch on field 1: expected 0, got 2"},
        {"key id blob as a varint", bytes({0x32, 0x02, 0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"external reference path not UTF-8", bytes({0x1A, 0x04, 0x12}) + bad_text,
         "invalid UTF-8 in string field"},
        {"status text not UTF-8", bytes({0x3A, 0x04, 0x12}) + bad_text,
         "invalid UTF-8 in string field"},
        {"a record running past its mutation", bytes({0x12, 0x03, 0x12, 0x02, 0x0A}),
         "unexpected end of buffer"},
    };
    expect_decode_errors<SyncdPatch>(cases);
}

// ---------------------------------------------------------------------------------------------
// Snapshots and external mutation blobs

TEST(AppStateSnapshotRecords, SnapshotGoldenEncodings) {
    expect_entry_golden<SyncdSnapshot>({
        {"nothing present", SyncdSnapshot{}, Bytes{}},
        {"records in order, an empty one included",
         SyncdSnapshot{.version = SyncdVersion{},
                       .records = {SyncdRecord{.index = blob({})}, SyncdRecord{}},
                       .mac = Bytes{0x01},
                       .key_id = blob({0x02})},
         bytes({0x0A, 0x00, 0x12, 0x04, 0x0A, 0x02, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x01, 0x01, 0x22,
                0x03, 0x0A, 0x01, 0x02})},
    });
    EXPECT_EQ(decode_error<SyncdSnapshot>(bytes({0x22, 0x02, 0x08, 0x01})),
              "wire type mismatch on field 1: expected 2, got 0");
}

TEST(AppStateSnapshotRecords, MutationBlobs) {
    // Two occurrences of field 1 are two mutations, in order.
    expect_entry_golden<SyncdMutations>({
        {"two mutations",
         SyncdMutations{
             .mutations = {SyncdMutation{.operation = SyncdOperation::SYNCD_OPERATION_REMOVE},
                           SyncdMutation{.record = SyncdRecord{.key_id = blob({0x07})}}}},
         bytes({0x0A, 0x02, 0x08, 0x01, 0x0A, 0x07, 0x12, 0x05, 0x1A, 0x03, 0x0A, 0x01, 0x07})},
    });
    // A broken element fails the whole blob.
    EXPECT_EQ(decode_error<SyncdMutations>(bytes({0x0A, 0x02, 0x08, 0x01, 0x0A, 0x03, 0x08})),
              "unexpected end of buffer");
}

// ---------------------------------------------------------------------------------------------
// External blob references

TEST(AppStateBlobReference, GoldenEncodings) {
    expect_entry_golden<ExternalBlobReference>({
        {"every field",
         ExternalBlobReference{.media_key = Bytes{0x01},
                               .direct_path = "/d",
                               .handle = "h",
                               .file_size_bytes = std::numeric_limits<std::uint64_t>::max(),
                               .file_sha256 = Bytes{0x02},
                               .file_enc_sha256 = Bytes{0x03}},
         bytes({0x0A, 0x01, 0x01, 0x12, 0x02, '/', 'd', 0x1A, 0x01, 'h', 0x20}) + minus_one +
             bytes({0x2A, 0x01, 0x02, 0x32, 0x01, 0x03})},
        {"present zero and empty values are written",
         ExternalBlobReference{.direct_path = "", .file_size_bytes = 0},
         bytes({0x12, 0x00, 0x20, 0x00})},
    });
}

TEST(AppStateBlobReference, DecodeErrors) {
    const ErrorCase cases[] = {
        {"direct path not UTF-8", bytes({0x12}) + bad_text, "invalid UTF-8 in string field"},
        {"the same bytes as a media key", bytes({0x0A}) + bad_text, "decoded"},
        {"file size length-delimited", bytes({0x22, 0x00}),
         "wire type mismatch on field 4: expected 0, got 2"},
        {"direct path as a varint", bytes({0x10, 0x01}),
         "wire type mismatch on field 2: expected 2, got 0"},
    };
    expect_decode_errors<ExternalBlobReference>(cases);
}

// ---------------------------------------------------------------------------------------------
// Snapshot recovery

// One mutation's plaintext: an index, a value holding a time and an empty pin action, the empty
// padding and a version.
SyncActionData action_data() {
    return SyncActionData{
        .index = Bytes{'i'},
        .value = SyncActionValue{.timestamp = 1, .pin_action = SyncActionValue::PinAction{}},
        .padding = Bytes{},
        .version = 2,
    };
}

const Bytes action_data_bytes =
    bytes({0x0A, 0x01, 'i', 0x12, 0x04, 0x08, 0x01, 0x2A, 0x00, 0x1A, 0x00, 0x20, 0x02});

TEST(AppStateSnapshotRecovery, GoldenEncodings) {
    // The value inside a mutation is the mutation's plaintext as it travels on its own.
    EXPECT_EQ(encode(action_data()), action_data_bytes);

    expect_entry_golden<SnapshotRecovery>({
        {"nothing present", SnapshotRecovery{}, Bytes{}},
        {"a whole collection",
         SnapshotRecovery{.version = SyncdVersion{.version = 7},
                          .collection = "regular",
                          .mutations = {SnapshotMutation{.value = action_data(),
                                                         .aux_bytes_a = Bytes{0x01},
                                                         .aux_bytes_b = Bytes{}},
                                        SnapshotMutation{}},
                          .aux_bytes = Bytes{0x09}},
         bytes({0x0A, 0x02, 0x08, 0x07, 0x12, 0x07, 'r', 'e', 'g', 'u', 'l', 'a', 'r', 0x1A, 0x14,
                0x0A, 0x0D}) +
             action_data_bytes +
             bytes({0x12, 0x01, 0x01, 0x1A, 0x00, 0x1A, 0x00, 0x22, 0x01, 0x09})},
    });
}

TEST(AppStateSnapshotRecovery, Decoding) {
    // A name alone: no mutations; the app-state code looks the collection up by it.
    EXPECT_EQ(decode<SnapshotRecovery>(bytes({0x12, 0x01, 'r'})),
              SnapshotRecovery{.collection = "r"});

    // A second version merges into the first (its unknown field changes nothing); an unknown
    // top-level field is skipped.
    EXPECT_EQ(decode<SnapshotRecovery>(
                  bytes({0x0A, 0x02, 0x08, 0x05, 0x28, 0x01, 0x0A, 0x02, 0x10, 0x01})),
              SnapshotRecovery{.version = SyncdVersion{.version = 5}});
}

TEST(AppStateSnapshotRecovery, DecodeErrors) {
    const ErrorCase cases[] = {
        {"mutations as a varint", bytes({0x18, 0x01}),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"a malformed value fails the whole record", bytes({0x1A, 0x04, 0x0A, 0x02, 0x10, 0x01}),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"a mutation's field 3 as a varint", bytes({0x1A, 0x02, 0x18, 0x01}),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"collection not UTF-8", bytes({0x12}) + bad_text, "invalid UTF-8 in string field"},
        {"a mutation's field running past its end", bytes({0x1A, 0x02, 0x12, 0x05, 0x01}),
         "unexpected end of buffer"},
    };
    expect_decode_errors<SnapshotRecovery>(cases);
}

}  // namespace
}  // namespace corvana_proto

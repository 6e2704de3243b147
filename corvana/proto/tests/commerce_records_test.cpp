// Products, orders, invoices and payments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::Golden;
using test_support::merge_at_depth;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

using Participant = SplitPaymentParticipant;
using MediaData = BackgroundMediaData;

// The flat names the nested records and enums also go by.
static_assert(std::is_same_v<ProductSnapshot, ProductMessage::Product>);
static_assert(std::is_same_v<CatalogSnapshot, ProductMessage::Catalog>);
static_assert(std::is_same_v<SplitPaymentParticipant, SplitPaymentMessage::Participant>);
static_assert(std::is_same_v<SplitParticipant, SplitPaymentMessage::Participant>);
static_assert(std::is_same_v<BackgroundMediaData, Background::MediaData>);
static_assert(std::is_same_v<BackgroundType, Background::Type>);
static_assert(std::is_same_v<OrderStatus, OrderMessage::Status>);
static_assert(std::is_same_v<OrderSurface, OrderMessage::Surface>);
static_assert(std::is_same_v<InvoiceAttachmentType, InvoiceMessage::AttachmentType>);
static_assert(std::is_same_v<PaymentServiceType, PaymentInviteMessage::ServiceType>);
static_assert(std::is_same_v<PaymentInviteServiceType, PaymentInviteMessage::ServiceType>);
static_assert(std::is_same_v<PaymentInviteType, PaymentInviteMessage::InviteType>);
static_assert(std::is_same_v<ReminderFrequency, PaymentReminderMessage::Frequency>);
static_assert(std::is_same_v<ReminderStatus, PaymentReminderMessage::Status>);
static_assert(
    std::is_same_v<SplitPaymentParticipantStatus, SplitPaymentMessage::ParticipantStatus>);
// Cancelling a request is laid out like declining one, but is a type of its own.
static_assert(!std::is_same_v<CancelPaymentRequestMessage, DeclinePaymentRequestMessage>);

// ---------------------------------------------------------------------------------------------
// Product

TEST(ProductMessageRecord, GoldenEncodings) {
    const Golden<ProductMessage> cases[] = {
        {"nothing set", {}, {}},
        {"present empty product", {.product = ProductSnapshot{}}, bytes({0x0A, 0x00})},
        {"price in thousandths",
         {.product = ProductSnapshot{.price_amount1000 = 1999000}},
         bytes({0x0A, 0x04, 0x30, 0x98, 0x81, 0x7A})},
        {"negative price, ten bytes",
         {.product = ProductSnapshot{.price_amount1000 = -5000}},
         bytes({0x0A, 0x0B, 0x30, 0xF8, 0xD8}) + repeat(0xFF, 7) + bytes({0x01})},
        {"product fields around the gap at 10",
         {.product = ProductSnapshot{.product_image_count = 2,
                                     .first_image_id = "i",
                                     .sale_price_amount1000 = 0,
                                     .signed_url = ""}},
         bytes({0x0A, 0x09, 0x48, 0x02, 0x5A, 0x01, 0x69, 0x60, 0x00, 0x6A, 0x00})},
        {"owner, catalog, texts and a context at 17",
         {.business_owner_jid = "b",
          .catalog = CatalogSnapshot{.title = "t"},
          .body = "",
          .footer = "f",
          .context_info = ContextInfo{}},
         bytes({0x12, 0x01, 0x62, 0x22, 0x03, 0x12, 0x01, 0x74, 0x2A, 0x00, 0x32, 0x01, 0x66, 0x8A,
                0x01, 0x00})},
        {"both images and the context",
         {.product = ProductSnapshot{.product_image = ImageMessage{.context_info = ContextInfo{}}},
          .catalog = CatalogSnapshot{.catalog_image = ImageMessage{}},
          .context_info = ContextInfo{}},
         bytes(
             {0x0A, 0x05, 0x0A, 0x03, 0x8A, 0x01, 0x00, 0x22, 0x02, 0x0A, 0x00, 0x8A, 0x01, 0x00})},
    };
    expect_golden(cases);

    // An empty product still takes a slot.
    EXPECT_EQ(slot_sizes(cases[1].record), (std::vector<std::uint32_t>{0}));
    // Product, its image, the image's context, catalog, its image, then the context.
    EXPECT_EQ(slot_sizes(cases[6].record), (std::vector<std::uint32_t>{5, 3, 0, 2, 0, 0}));
}

TEST(ProductMessageRecord, Decoding) {
    // Field 3 of the product message and field 10 of its product, whatever their wire type.
    const Bytes skipped[][2] = {
        {bytes({0x18, 0x96, 0x01}), bytes({0x50, 0x01})},
        {bytes({0x19}) + repeat(0x11, 8), bytes({0x51}) + repeat(0x11, 8)},
        {bytes({0x1A, 0x01, 0xFF}), bytes({0x52, 0x00})},
        {bytes({0x1D}) + repeat(0x22, 4), bytes({0x55}) + repeat(0x22, 4)},
    };
    for (const auto& [in_message, in_product] : skipped) {
        const Bytes product = in_product + bytes({0x1A, 0x01, 0x74});
        const Bytes input = in_message + bytes({0x0A, static_cast<int>(product.size())}) + product;
        const ProductMessage decoded = decode_record<ProductMessage>(input);
        EXPECT_EQ(decoded, ProductMessage{.product = ProductSnapshot{.title = "t"}});
        EXPECT_EQ(encode_record(decoded), bytes({0x0A, 0x03, 0x1A, 0x01, 0x74}));
    }

    // Two products merge, and so do their images.
    const ProductMessage merged = decode_record<ProductMessage>(
        bytes({0x0A, 0x08, 0x0A, 0x03, 0x1A, 0x01, 0x63, 0x1A, 0x01, 0x74,  //
               0x0A, 0x07, 0x0A, 0x02, 0x38, 0x05, 0x42, 0x01, 0x75}));
    EXPECT_EQ(merged, (ProductMessage{.product = ProductSnapshot{
                                          .product_image = ImageMessage{.caption = "c", .width = 5},
                                          .title = "t",
                                          .url = "u"}}));

    // A ten-byte -1 price reads as -1.
    const ProductMessage minus =
        decode_record<ProductMessage>(bytes({0x0A, 0x0B, 0x30}) + minus_one);
    ASSERT_TRUE(minus.product);
    EXPECT_EQ(minus.product->price_amount1000, -1);
}

TEST(ProductMessageRecord, TravelsInMessageFieldThirty) {
    Message m;
    m.product_message = ProductMessage{.body = "b"};
    const Bytes encoded = bytes({0xF2, 0x01, 0x03, 0x2A, 0x01, 0x62});
    EXPECT_EQ(encode(m), encoded);
    EXPECT_EQ(decode<Message>(encoded), m);
}

// ---------------------------------------------------------------------------------------------
// Order and invoice

TEST(OrderMessageRecord, GoldenEncodings) {
    const Golden<OrderMessage> cases[] = {
        {"no status, no tag", {.order_id = "o"}, bytes({0x0A, 0x01, 0x6F})},
        {"inquiry", {.status = OrderStatus::INQUIRY}, bytes({0x20, 0x01})},
        {"catalog surface", {.surface = OrderSurface::CATALOG}, bytes({0x28, 0x01})},
        {"present empty thumbnail", {.thumbnail = Bytes{}}, bytes({0x12, 0x00})},
        {"negative count, sign-extended", {.item_count = -1}, bytes({0x18}) + minus_one},
        {"negative version, sign-extended", {.message_version = -1}, bytes({0x60}) + minus_one},
        {"total in thousandths", {.total_amount1000 = 1500000}, bytes({0x50, 0xE0, 0xC6, 0x5B})},
        {"key, catalog type, then the context",
         {.order_request_message_id = MessageKey{},
          .catalog_type = "",
          .context_info = ContextInfo{}},
         bytes({0x6A, 0x00, 0x7A, 0x00, 0x8A, 0x01, 0x00})},
    };
    expect_golden(cases);

    // The key's slot comes before the context's.
    const OrderMessage keyed{.order_request_message_id = MessageKey{.id = "k"},
                             .context_info = ContextInfo{}};
    EXPECT_EQ(slot_sizes(keyed), (std::vector<std::uint32_t>{3, 0}));

    Message m;
    m.order_message = OrderMessage{.status = OrderStatus::DECLINED};
    EXPECT_EQ(encode(m), bytes({0xB2, 0x02, 0x02, 0x20, 0x03}));
}

TEST(OrderMessageRecord, Decoding) {
    // Neither enum has a zero; undeclared values leave the field as it was.
    const struct {
        std::string_view name;
        Bytes input;
        OrderMessage expected;
    } cases[] = {
        {"status 0", bytes({0x20, 0x00}), {}},
        {"status 4", bytes({0x20, 0x04}), {}},
        {"status 2", bytes({0x20, 0x02}), {.status = OrderStatus::ACCEPTED}},
        {"status 2 then 4", bytes({0x20, 0x02, 0x20, 0x04}), {.status = OrderStatus::ACCEPTED}},
        {"surface 0", bytes({0x28, 0x00}), {}},
        {"surface 2", bytes({0x28, 0x02}), {}},
        {"five-byte count", bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), {.item_count = -1}},
        {"fields 14 and 16 skipped",
         bytes({0x70, 0x01, 0x82, 0x01, 0x00, 0x7A, 0x01, 0x63}),
         {.catalog_type = "c"}},
        {"two keys merge",
         bytes({0x6A, 0x03, 0x0A, 0x01, 0x72, 0x6A, 0x02, 0x10, 0x01}),
         {.order_request_message_id = MessageKey{.remote_jid = "r", .from_me = true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<OrderMessage>(c.input), c.expected);
    }
}

TEST(InvoiceMessageRecord, EncodingAndDecoding) {
    const Golden<InvoiceMessage> cases[] = {
        {"image, the zero value, written",
         {.attachment_type = InvoiceAttachmentType::IMAGE},
         bytes({0x18, 0x00})},
        {"pdf", {.attachment_type = InvoiceAttachmentType::PDF}, bytes({0x18, 0x01})},
        {"attachment fields in order",
         {.note = "n",
          .attachment_mimetype = "",
          .attachment_media_key = Bytes{0xFF},
          .attachment_media_key_timestamp = -1,
          .attachment_direct_path = "/d",
          .attachment_jpeg_thumbnail = Bytes{}},
         bytes({0x0A, 0x01, 0x6E, 0x22, 0x00, 0x2A, 0x01, 0xFF, 0x30}) + minus_one +
             bytes({0x4A, 0x02, 0x2F, 0x64, 0x52, 0x00})},
    };
    expect_golden(cases);
    // A flat record: no slots of its own.
    EXPECT_TRUE(slot_sizes(cases[2].record).empty());

    EXPECT_FALSE(decode_record<InvoiceMessage>(bytes({0x18, 0x02})).attachment_type);

    // An empty body is an invoice with every field absent.
    const Message m = decode<Message>(bytes({0xCA, 0x02, 0x00}));
    ASSERT_TRUE(m.invoice_message);
    EXPECT_EQ(*m.invoice_message, InvoiceMessage{});
}

// ---------------------------------------------------------------------------------------------
// Payment invite

TEST(PaymentInviteMessageRecord, GoldenEncodings) {
    // One at a time: a table of these small records trips a false warning of the compiler.
    expect_golden(PaymentInviteMessage{.incentive_eligible = false}, bytes({0x18, 0x00}));
    expect_golden(PaymentInviteMessage{.service_type = PaymentServiceType::UNKNOWN},
                  bytes({0x08, 0x00}));
    expect_golden(
        PaymentInviteMessage{.service_type = PaymentServiceType::UPI,
                             .expiry_timestamp = -1,
                             .incentive_eligible = true,
                             .referral_id = "r",
                             .invite_type = PaymentInviteType::MAPPER},
        bytes({0x08, 0x03, 0x10}) + minus_one + bytes({0x18, 0x01, 0x22, 0x01, 0x72, 0x28, 0x01}));

    Message m;
    m.payment_invite_message = PaymentInviteMessage{.service_type = PaymentServiceType::DAZU};
    EXPECT_EQ(encode(m), bytes({0xE2, 0x02, 0x02, 0x08, 0x02}));
}

TEST(PaymentInviteMessageRecord, Decoding) {
    const struct {
        std::string_view name;
        Bytes input;
        PaymentInviteMessage expected;
    } decoded[] = {
        {"service 4", bytes({0x08, 0x04}), {.service_type = PaymentServiceType::PIX}},
        {"service 5", bytes({0x08, 0x05}), {}},
        {"invite type 2", bytes({0x28, 0x02}), {}},
        {"flag 2 reads true", bytes({0x18, 0x02}), {.incentive_eligible = true}},
    };
    for (const auto& c : decoded) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<PaymentInviteMessage>(c.input), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Sending, requesting, declining and cancelling

TEST(PaymentRecords, GoldenEncodings) {
    expect_golden<RequestPaymentMessage>({
        {"currency and amount",
         {.currency_code_iso4217 = "EUR", .amount1000 = 1000},
         bytes({0x0A, 0x03, 0x45, 0x55, 0x52, 0x10, 0xE8, 0x07})},
        {"full unsigned amount",
         {.amount1000 = std::uint64_t{1} << 63},
         bytes({0x10}) + repeat(0x80, 9) + bytes({0x01})},
        {"the note is written at its number",
         {.currency_code_iso4217 = "", .note_message = Message{}, .expiry_timestamp = 0},
         bytes({0x0A, 0x00, 0x22, 0x00, 0x28, 0x00})},
        {"amount then background",
         {.expiry_timestamp = -1,
          .amount = Amount{.value = 5, .offset = 100, .currency_code = "EUR"},
          .background = Background{.id = "b"}},
         bytes({0x28}) + minus_one +
             bytes({0x32, 0x09, 0x08, 0x05, 0x10, 0x64, 0x1A, 0x03, 0x45, 0x55, 0x52, 0x3A, 0x03,
                    0x0A, 0x01, 0x62})},
    });
    expect_golden<SendPaymentMessage>({
        {"note",
         {.note_message = Message{.conversation = "x"}},
         bytes({0x12, 0x03, 0x0A, 0x01, 0x78})},
        {"key, background, transaction data",
         {.request_message_key = MessageKey{},
          .background = Background{.media_data = MediaData{}},
          .transaction_data = "t"},
         bytes({0x1A, 0x00, 0x22, 0x02, 0x4A, 0x00, 0x2A, 0x01, 0x74})},
    });

    // The key, the background, then the media data inside it.
    const SendPaymentMessage sent{.request_message_key = MessageKey{.id = "k"},
                                  .background = Background{.media_data = MediaData{}}};
    EXPECT_EQ(slot_sizes(sent), (std::vector<std::uint32_t>{3, 2, 0}));
}

TEST(PaymentRecords, InMessage) {
    Message sent;
    sent.send_payment_message = SendPaymentMessage{.note_message = Message{.conversation = "x"}};
    Message no_key;
    no_key.cancel_payment_request_message.emplace();
    Message empty_key;
    empty_key.cancel_payment_request_message = CancelPaymentRequestMessage{.key = MessageKey{}};
    Message declined;
    declined.decline_payment_request_message =
        DeclinePaymentRequestMessage{.key = MessageKey{.from_me = false}};
    Message requested;
    requested.request_payment_message = RequestPaymentMessage{.amount1000 = 1};

    const struct {
        std::string_view name;
        const Message& message;
        Bytes encoded;
        std::vector<std::uint32_t> slots;
    } cases[] = {
        {"sent with a note", sent, bytes({0x82, 0x01, 0x05, 0x12, 0x03, 0x0A, 0x01, 0x78}), {5, 3}},
        {"cancel without key", no_key, bytes({0xC2, 0x01, 0x00}), {0}},
        {"cancel with an empty key", empty_key, bytes({0xC2, 0x01, 0x02, 0x0A, 0x00}), {2, 0}},
        {"decline", declined, bytes({0xBA, 0x01, 0x04, 0x0A, 0x02, 0x10, 0x00}), {4, 2}},
        {"request", requested, bytes({0xB2, 0x01, 0x02, 0x10, 0x01}), {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.message), c.encoded);
        EXPECT_EQ(decode<Message>(c.encoded), c.message);
        EXPECT_EQ(slot_sizes(c.message), c.slots);
    }

    // The same body declines or cancels: equal keys in two record types.
    const Bytes body = bytes({0x0A, 0x03, 0x0A, 0x01, 0x72});
    const Message both =
        decode<Message>(bytes({0xBA, 0x01, 0x05}) + body + bytes({0xC2, 0x01, 0x05}) + body);
    ASSERT_TRUE(both.decline_payment_request_message && both.cancel_payment_request_message);
    EXPECT_EQ(both.decline_payment_request_message->key, both.cancel_payment_request_message->key);
    ASSERT_TRUE(both.cancel_payment_request_message->key);
    EXPECT_EQ(*both.cancel_payment_request_message->key, MessageKey{.remote_jid = "r"});
}

TEST(PaymentRecords, NotesNest) {
    // A payment whose note holds a payment with a note: slots outer record first.
    Message inner;
    inner.send_payment_message = SendPaymentMessage{.note_message = Message{.conversation = "x"}};
    Message outer;
    outer.send_payment_message = SendPaymentMessage{.note_message = inner};
    const Bytes encoded =
        bytes({0x82, 0x01, 0x0A, 0x12, 0x08, 0x82, 0x01, 0x05, 0x12, 0x03, 0x0A, 0x01, 0x78});
    EXPECT_EQ(encode(outer), encoded);
    EXPECT_EQ(decode<Message>(encoded), outer);
    EXPECT_EQ(slot_sizes(outer), (std::vector<std::uint32_t>{10, 8, 5, 3}));

    // A request whose note holds a request.
    Message requested;
    requested.request_payment_message = RequestPaymentMessage{.amount1000 = 1};
    Message requesting;
    requesting.request_payment_message = RequestPaymentMessage{.note_message = requested};
    EXPECT_EQ(decode<Message>(encode(requesting)), requesting);

    // The note is one level below the request.
    EXPECT_EQ(merge_at_depth<RequestPaymentMessage>(bytes({0x22, 0x00}), 2), "");
    EXPECT_EQ(merge_at_depth<RequestPaymentMessage>(bytes({0x22, 0x00}), 1),
              "recursion limit exceeded");
}

TEST(PaymentRecords, Decoding) {
    // Field 1 of a sent payment is no field of it.
    EXPECT_EQ(decode_record<SendPaymentMessage>(bytes({0x08, 0x05, 0x2A, 0x01, 0x74, 0x0A, 0x00})),
              SendPaymentMessage{.transaction_data = "t"});
    // Two notes make one.
    EXPECT_EQ(decode_record<SendPaymentMessage>(
                  bytes({0x12, 0x03, 0x0A, 0x01, 0x78, 0x12, 0x03, 0xB2, 0x01, 0x00})),
              (SendPaymentMessage{.note_message = [] {
                  Message note;
                  note.conversation = "x";
                  note.request_payment_message.emplace();
                  return note;
              }()}));
}

// ---------------------------------------------------------------------------------------------
// Background and amount

TEST(BackgroundRecord, EncodingAndDecoding) {
    const Golden<Background> cases[] = {
        {"colour, four bytes little-endian",
         {.placeholder_argb = 0xFF102030},
         bytes({0x35, 0x30, 0x20, 0x10, 0xFF})},
        {"unknown type, the zero value", {.type = BackgroundType::UNKNOWN}, bytes({0x50, 0x00})},
        {"every field",
         {.id = "i",
          .file_length = 7,
          .width = 2,
          .height = 3,
          .mimetype = "m",
          .placeholder_argb = 0,
          .text_argb = 1,
          .subtext_argb = 0xFFFFFFFF,
          .media_data = MediaData{.media_key = Bytes{0x01},
                                  .media_key_timestamp = -1,
                                  .file_sha256 = Bytes{},
                                  .file_enc_sha256 = Bytes{0x02},
                                  .direct_path = "/p"},
          .type = BackgroundType::DEFAULT},
         bytes({0x0A, 0x01, 0x69, 0x10, 0x07, 0x18, 0x02, 0x20, 0x03, 0x2A, 0x01, 0x6D,  //
                0x35, 0x00, 0x00, 0x00, 0x00, 0x3D, 0x01, 0x00, 0x00, 0x00,              //
                0x45, 0xFF, 0xFF, 0xFF, 0xFF,                                            //
                0x4A, 0x17, 0x0A, 0x01, 0x01, 0x10}) +
             minus_one + bytes({0x1A, 0x00, 0x22, 0x01, 0x02, 0x2A, 0x02, 0x2F, 0x70, 0x50, 0x01})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[2].record), (std::vector<std::uint32_t>{23}));

    EXPECT_FALSE(decode_record<Background>(bytes({0x50, 0x02})).type);
    // Two media data fields make one.
    EXPECT_EQ(decode_record<Background>(bytes({0x4A, 0x02, 0x0A, 0x00, 0x4A, 0x02, 0x2A, 0x00})),
              (Background{.media_data = MediaData{.media_key = Bytes{}, .direct_path = ""}}));
}

TEST(AmountRecord, EncodingAndDecoding) {
    expect_golden(Amount{.value = 0, .offset = 0, .currency_code = ""},
                  bytes({0x08, 0x00, 0x10, 0x00, 0x1A, 0x00}));
    expect_golden(Amount{.value = -1, .offset = 0xFFFFFFFF},
                  bytes({0x08}) + minus_one + bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    // The offset keeps the low 32 bits.
    EXPECT_EQ(decode_record<Amount>(bytes({0x10, 0x85, 0x80, 0x80, 0x80, 0x10})).offset, 5u);
}

// ---------------------------------------------------------------------------------------------
// Reminder and split payment

TEST(PaymentReminderMessageRecord, EncodingAndDecoding) {
    Message m;
    m.payment_reminder_message = PaymentReminderMessage{.frequency = ReminderFrequency::MONTHLY,
                                                        .status = ReminderStatus::PAID};
    const Bytes encoded = bytes({0xE2, 0x07, 0x04, 0x20, 0x03, 0x28, 0x05});
    EXPECT_EQ(encode(m), encoded);
    EXPECT_EQ(decode<Message>(encoded), m);

    expect_golden<PaymentReminderMessage>({
        {"texts in order",
         {.reminder_id = "r",
          .instance_id = "",
          .description = "d",
          .payee_vpa = "v",
          .payee_jid = "e",
          .payer_jid = "p"},
         bytes({0x0A, 0x01, 0x72, 0x12, 0x00, 0x1A, 0x01, 0x64, 0x32, 0x01, 0x76, 0x3A, 0x01, 0x65,
                0x42, 0x01, 0x70})},
        {"zero enums written",
         {.frequency = ReminderFrequency::REMINDER_FREQUENCY_UNKNOWN,
          .status = ReminderStatus::REMINDER_STATUS_UNKNOWN},
         bytes({0x20, 0x00, 0x28, 0x00})},
        {"amount last",
         {.amount = Amount{.currency_code = "EUR"}},
         bytes({0x4A, 0x05, 0x1A, 0x03, 0x45, 0x55, 0x52})},
    });

    // A later undeclared status leaves the earlier one.
    EXPECT_EQ(decode_record<PaymentReminderMessage>(bytes({0x28, 0x05, 0x28, 0x09})).status,
              ReminderStatus::PAID);
    EXPECT_FALSE(decode_record<PaymentReminderMessage>(bytes({0x28, 0x06})).status);
    EXPECT_FALSE(decode_record<PaymentReminderMessage>(bytes({0x20, 0x05})).frequency);
}

TEST(SplitPaymentMessageRecord, InMessage) {
    Message two;
    two.split_payment_message = SplitPaymentMessage{
        .participants = {Participant{.status = SplitPaymentParticipantStatus::PAID}, Participant{}},
        .created_at_ms = 1};
    Message context_only;
    context_only.split_payment_message = SplitPaymentMessage{.context_info = ContextInfo{}};

    const struct {
        std::string_view name;
        const Message& message;
        Bytes encoded;
        std::vector<std::uint32_t> slots;
    } cases[] = {
        {"two participants, one empty",
         two,
         bytes({0xEA, 0x07, 0x08, 0x2A, 0x02, 0x18, 0x01, 0x2A, 0x00, 0x30, 0x01}),
         {8, 2, 0}},
        {"only an empty context",
         context_only,
         bytes({0xEA, 0x07, 0x03, 0x8A, 0x01, 0x00}),
         {3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.message), c.encoded);
        EXPECT_EQ(decode<Message>(c.encoded), c.message);
        EXPECT_EQ(slot_sizes(c.message), c.slots);
    }
}

TEST(SplitPaymentMessageRecord, GoldenEncodingsAndSlots) {
    const Golden<SplitPaymentMessage> cases[] = {
        {"participant with an empty amount",
         {.participants = {Participant{.jid = "a", .amount = Amount{}}}},
         bytes({0x2A, 0x05, 0x0A, 0x01, 0x61, 0x12, 0x00})},
        {"total, participants with amounts, context",
         {.total_amount = Amount{},
          .participants = {Participant{.amount = Amount{.value = 1}}, Participant{}},
          .context_info = ContextInfo{}},
         bytes({0x12, 0x00, 0x2A, 0x04, 0x12, 0x02, 0x08, 0x01, 0x2A, 0x00, 0x8A, 0x01, 0x00})},
        {"texts and a negative time",
         {.split_id = "s", .description = "", .requester_jid = "r", .created_at_ms = -1},
         bytes({0x0A, 0x01, 0x73, 0x1A, 0x00, 0x22, 0x01, 0x72, 0x30}) + minus_one},
        {"pending, the zero value",
         {.participants = {Participant{.status = SplitPaymentParticipantStatus::PENDING}}},
         bytes({0x2A, 0x02, 0x18, 0x00})},
    };
    expect_golden(cases);

    // An element's amount takes the slot right after the element's.
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{5, 0}));
    EXPECT_EQ(slot_sizes(cases[1].record), (std::vector<std::uint32_t>{0, 4, 2, 0, 0}));
}

TEST(SplitPaymentMessageRecord, Decoding) {
    const SplitPaymentMessage split = decode_record<SplitPaymentMessage>(bytes({
        0x2A, 0x07, 0x0A, 0x01, 0x61, 0x12, 0x02, 0x08, 0x01,  // a, value 1
        0x12, 0x02, 0x08, 0x05,                                // total value 5
        0x40, 0x01, 0x82, 0x01, 0x00,                          // fields 8 and 16
        0x2A, 0x09, 0x0A, 0x01, 0x62, 0x12, 0x02, 0x10, 0x03,  // b, offset 3,
        0x18, 0x02,                                            //   an undeclared status
        0x2A, 0x02, 0x18, 0x01,                                // paid
        0x12, 0x05, 0x1A, 0x03, 0x45, 0x55, 0x52,              // total currency
        0x2A, 0x00,                                            // empty
    }));
    const SplitPaymentMessage expected{
        .total_amount = Amount{.value = 5, .currency_code = "EUR"},
        .participants = {Participant{.jid = "a", .amount = Amount{.value = 1}},
                         Participant{.jid = "b", .amount = Amount{.offset = 3}},
                         Participant{.status = SplitPaymentParticipantStatus::PAID},
                         Participant{}}};
    EXPECT_EQ(split, expected);
}

TEST(SplitPaymentMessageRecord, Budgets) {
    // The participant's amount is two levels below the split.
    const Bytes with_amount = bytes({0x2A, 0x02, 0x12, 0x00});
    EXPECT_EQ(merge_at_depth<SplitPaymentMessage>(with_amount, 3), "");
    EXPECT_EQ(merge_at_depth<SplitPaymentMessage>(with_amount, 2), "recursion limit exceeded");
    EXPECT_EQ(merge_at_depth<SplitPaymentMessage>(with_amount, 1), "recursion limit exceeded");
    EXPECT_EQ(merge_at_depth<SplitPaymentMessage>(bytes({0x0A, 0x01, 0x73}), 1), "");

    // Each participant is charged before it is read; a refused one is not appended.
    const Bytes two = bytes({0x2A, 0x00, 0x2A, 0x02, 0x0A, 0x00});
    for (std::size_t fit : {2u, 1u}) {
        SCOPED_TRACE(fit);
        DecodeBudget budget;
        budget.element_memory = fit * sizeof(Participant);
        SplitPaymentMessage split;
        InputCursor in(two);
        auto merged =
            merge_fields(in, DecodeContext::top_level(budget),
                         [&split](Tag tag, InputCursor& body, const DecodeContext& ctx) {
                             return SplitPaymentMessage::merge_field(split, tag, body, ctx);
                         });
        if (fit == 2) {
            EXPECT_TRUE(merged);
            EXPECT_EQ(split.participants.size(), 2u);
        } else {
            ASSERT_FALSE(merged);
            EXPECT_EQ(merged.error().to_string(), "element memory limit exceeded");
            EXPECT_EQ(split.participants.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Errors and a full message

TEST(CommerceRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        std::string error;
        std::string expected;
    } cases[] = {
        {"colour sent as a varint", record_error<Background>(bytes({0x30, 0x01})),
         "wire type mismatch on field 6: expected 5, got 0"},
        {"colour cut short", record_error<Background>(bytes({0x3D, 0x01, 0x00})),
         "unexpected end of buffer"},
        {"key sent as a varint", record_error<DeclinePaymentRequestMessage>(bytes({0x08, 0x01})),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"reminder status sent length-delimited",
         record_error<PaymentReminderMessage>(bytes({0x2A, 0x00})),
         "wire type mismatch on field 5: expected 0, got 2"},
        {"participant status sent as fixed32",
         record_error<SplitPaymentMessage>(bytes({0x2A, 0x05, 0x1D, 0x01, 0x00, 0x00, 0x00})),
         "wire type mismatch on field 3: expected 0, got 5"},
        {"participant sent as a varint", record_error<SplitPaymentMessage>(bytes({0x28, 0x01})),
         "wire type mismatch on field 5: expected 2, got 0"},
        {"order thumbnail sent as a varint", record_error<OrderMessage>(bytes({0x10, 0x01})),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"product past the input", record_error<ProductMessage>(bytes({0x0A, 0x05, 0x1A, 0x00})),
         "unexpected end of buffer"},
        {"transaction data not UTF-8", record_error<SendPaymentMessage>(bytes({0x2A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"currency code not UTF-8", record_error<Amount>(bytes({0x1A, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"direct path not UTF-8", record_error<BackgroundMediaData>(bytes({0x2A, 0x01, 0x80})),
         "invalid UTF-8 in string field"},
        {"product title not UTF-8",
         record_error<ProductMessage>(bytes({0x0A, 0x03, 0x1A, 0x01, 0xFE})),
         "invalid UTF-8 in string field"},
        {"bytes taken as they are", record_error<InvoiceMessage>(bytes({0x2A, 0x01, 0xFF})),
         "decoded"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(CommerceRecords, WellFilledMessageRoundTrip) {
    const Amount euros{.value = 1250, .offset = 100, .currency_code = "EUR"};
    const Background background{.id = "bg",
                                .file_length = 4096,
                                .width = 640,
                                .height = 480,
                                .mimetype = "image/png",
                                .placeholder_argb = 0xFF808080,
                                .text_argb = 0xFFFFFFFF,
                                .subtext_argb = 0xFF000000,
                                .media_data = MediaData{.media_key = Bytes(32, 0x01),
                                                        .media_key_timestamp = 1'700'000'000,
                                                        .file_sha256 = Bytes(32, 0x02),
                                                        .file_enc_sha256 = Bytes(32, 0x03),
                                                        .direct_path = "/bg"},
                                .type = BackgroundType::DEFAULT};

    Message m;
    m.product_message = ProductMessage{
        .product = ProductSnapshot{.product_image = ImageMessage{.url = "u", .width = 10},
                                   .product_id = "p1",
                                   .title = "Mug",
                                   .description = "A mug",
                                   .currency_code = "EUR",
                                   .price_amount1000 = 12'500,
                                   .retailer_id = "r1",
                                   .url = "https://shop/p1",
                                   .product_image_count = 3,
                                   .first_image_id = "img1",
                                   .sale_price_amount1000 = -1,
                                   .signed_url = "https://shop/p1?s"},
        .business_owner_jid = "shop@s",
        .catalog =
            CatalogSnapshot{.catalog_image = ImageMessage{}, .title = "Kitchen", .description = ""},
        .body = "Look",
        .footer = "Shop",
        .context_info = ContextInfo{}};
    m.order_message = OrderMessage{.order_id = "o1",
                                   .thumbnail = Bytes{0xFF, 0xD8},
                                   .item_count = 2,
                                   .status = OrderStatus::ACCEPTED,
                                   .surface = OrderSurface::CATALOG,
                                   .message = "thanks",
                                   .order_title = "Mugs",
                                   .seller_jid = "shop@s",
                                   .token = "tok",
                                   .total_amount1000 = 25'000,
                                   .total_currency_code = "EUR",
                                   .message_version = 1,
                                   .order_request_message_id = MessageKey{.id = "req"},
                                   .catalog_type = "default",
                                   .context_info = ContextInfo{}};
    m.invoice_message = InvoiceMessage{.note = "inv",
                                       .token = "t",
                                       .attachment_type = InvoiceAttachmentType::PDF,
                                       .attachment_mimetype = "application/pdf",
                                       .attachment_media_key = Bytes(32, 0x04),
                                       .attachment_media_key_timestamp = 5,
                                       .attachment_file_sha256 = Bytes(32, 0x05),
                                       .attachment_file_enc_sha256 = Bytes(32, 0x06),
                                       .attachment_direct_path = "/inv",
                                       .attachment_jpeg_thumbnail = Bytes{}};
    m.payment_invite_message = PaymentInviteMessage{.service_type = PaymentServiceType::PIX,
                                                    .expiry_timestamp = 9,
                                                    .incentive_eligible = false,
                                                    .referral_id = "ref",
                                                    .invite_type = PaymentInviteType::DEFAULT};
    m.send_payment_message = SendPaymentMessage{.note_message = Message{.conversation = "paid"},
                                                .request_message_key = MessageKey{.id = "req"},
                                                .background = background,
                                                .transaction_data = "tx"};
    m.request_payment_message =
        RequestPaymentMessage{.currency_code_iso4217 = "EUR",
                              .amount1000 = 12'500,
                              .request_from = "payer@s",
                              .note_message = Message{.conversation = "pls"},
                              .expiry_timestamp = 1'800'000'000,
                              .amount = euros,
                              .background = background};
    m.decline_payment_request_message =
        DeclinePaymentRequestMessage{.key = MessageKey{.remote_jid = "a@s", .id = "1"}};
    m.cancel_payment_request_message =
        CancelPaymentRequestMessage{.key = MessageKey{.from_me = true, .id = "2"}};
    m.payment_reminder_message = PaymentReminderMessage{.reminder_id = "rem",
                                                        .instance_id = "i1",
                                                        .description = "rent",
                                                        .frequency = ReminderFrequency::QUARTERLY,
                                                        .status = ReminderStatus::ACTIVE,
                                                        .payee_vpa = "payee@bank",
                                                        .payee_jid = "payee@s",
                                                        .payer_jid = "payer@s",
                                                        .amount = euros};
    m.split_payment_message = SplitPaymentMessage{
        .split_id = "split",
        .total_amount = euros,
        .description = "dinner",
        .requester_jid = "me@s",
        .participants = {Participant{.jid = "a@s",
                                     .amount = euros,
                                     .status = SplitPaymentParticipantStatus::PAID},
                         Participant{.jid = "b@s",
                                     .status = SplitPaymentParticipantStatus::PENDING}},
        .created_at_ms = 1'700'000'000'000,
        .context_info = ContextInfo{}};

    const Bytes encoded = encode(m);
    EXPECT_EQ(decode<Message>(encoded), m);
    EXPECT_EQ(encode(decode<Message>(encoded)), encoded);
}

}  // namespace
}  // namespace corvana_proto

// Reads arbitrary text as JSON and as each record kept or received as JSON; whatever reads must
// write, read back to the same record and write the same text again. The same bytes go to the
// readers that take raw answers: the resume probe's and the sender-key distribution's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <string>
#include <string_view>

#include "corvana_core/groups/group_metadata.hpp"
#include "corvana_core/newsletter/newsletter.hpp"
#include "corvana_core/signal/sender_key_distribution.hpp"
#include "corvana_core/upload/upload_request.hpp"
#include "corvana_json/device_json.hpp"
#include "corvana_json/group_routing_json.hpp"
#include "corvana_json/jid_json.hpp"
#include "corvana_json/writer.hpp"

using namespace corvana_json;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// read -> write -> read is a fixed point, and the second write gives the first text.
template <class C>
void round_trip(const Value& value, const C& codec) {
    auto first = codec.read(value);
    if (!first) {
        (void)first.error().to_string();
        return;
    }
    const std::string text = write_text(*first, codec);
    auto again = read_text(text, codec);
    check(again.has_value());
    check(*again == *first);
    check(write_text(*again, codec) == text);
}

void values(const Value& value) {
    for (const Style style : {Style::Compact, Style::Indented}) {
        const std::string text = to_string(value, style);
        auto again = parse(text);
        check(again.has_value());
        check(*again == value);
        check(to_string(*again, style) == text);
    }
}

// The address text form does not carry every address (a user holding ":" or an empty user with
// a device reads back otherwise, and a user ending in ":" loses one at every reading), so an
// answer holding such an address reads back to another record, which is checked further only when
// its own addresses read back whole.
bool faithful(const corvana_binary::Jid& jid) {
    auto again = corvana_binary::Jid::parse(jid.to_string());
    return again && *again == jid;
}
bool faithful(const corvana_core::newsletter::NewsletterMetadata& m) {
    return faithful(m.id);
}
bool faithful(const corvana_core::groups::GroupMetadata& m) {
    return faithful(m.id) && (!m.creator || faithful(*m.creator));
}

template <class Read>
void answer(const Value& value, Read read) {
    auto first = read(value);
    if (!first) return;
    auto second = read(*parse(to_string(first->to_json())));
    check(second.has_value());
    if (faithful(*first)) check(*second == *first);
    if (!faithful(*second)) return;
    const std::string shape = to_string(second->to_json());
    auto third = read(*parse(shape));
    check(third.has_value());
    check(*third == *second);
    check(to_string(third->to_json()) == shape);
}

// A probe answer never fails, and an offset lies inside the file.
void resume_probe(std::span<const std::uint8_t> bytes) {
    using corvana_core::upload::ResumableUpload;
    corvana_http_client::HttpResponse response{200, {bytes.begin(), bytes.end()}};
    const std::uint64_t total_size = bytes.size() * 1'000'003;
    const auto read = ResumableUpload::from_json(response, total_size);
    if (const auto* from = std::get_if<ResumableUpload::ResumeFrom>(&read.value))
        check(from->offset > 0 && from->offset < total_size);
    response.status_code = 400;
    check(std::holds_alternative<ResumableUpload::Restart>(
        ResumableUpload::from_json(response, total_size).value));
}

// A distribution that reads gives its standard encoding, which reads back to the same message.
void sender_key_distribution(std::span<const std::uint8_t> bytes) {
    using corvana_core::SenderKeyDistribution;
    auto first = SenderKeyDistribution::parse(bytes);
    if (!first) {
        (void)first.error().to_string();
        (void)first.error().debug_string();
        return;
    }
    auto again = SenderKeyDistribution::parse(first->serialized());
    check(again.has_value());
    check(again->key_id() == first->key_id());
    check(again->iteration() == first->iteration());
    check(again->chain_key() == first->chain_key());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    resume_probe({data, size});
    sender_key_distribution({data, size});
    auto value = parse(text);
    if (!value) {
        (void)value.error().to_string();
        return 0;
    }
    values(*value);
    round_trip(*value, Codec<corvana_binary::Jid>{});
    round_trip(*value, List<Codec<DeviceInfo>>{});
    round_trip(*value, Codec<DeviceListRecord>{});
    round_trip(*value, Codec<GroupRoutingInfoDe>{});
    using corvana_core::groups::GroupMetadata;
    using corvana_core::newsletter::NewsletterMetadata;
    answer(*value, [](const Value& v) { return NewsletterMetadata::from_json(v); });
    const bool is_default = size % 2 == 1;
    answer(*value, [&](const Value& v) { return GroupMetadata::from_json(v, is_default); });
    return 0;
}

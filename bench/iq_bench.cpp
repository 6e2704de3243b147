// The user-sync and group info-queries: building and encoding a 50-user device query against
// marshalling the same ready node, and reading a 1,000-participant group answer and a 500-user
// device answer against a plain decode of the same bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/groups/group_info.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "iq_answers.hpp"

namespace {

using namespace corvana_binary;
using namespace corvana_core;

DeviceListRequest device_request(std::size_t users) {
    DeviceListRequest r;
    r.sid = "12.34-56";
    for (std::size_t i = 0; i < users; ++i) {
        Jid jid(std::to_string(4915100000000ULL + i), JidServer::Pn);
        if (i % 2 == 0) r.known.push_back({jid, KnownDeviceList{"2:abcdefgh", 1700000000}});
        r.users.push_back(std::move(jid));
    }
    return r;
}

const RequestIdSource ids{"12.34", std::make_shared<std::atomic<std::uint64_t>>(0)};

void BM_UsyncDeviceQueryBuildAndEncode(benchmark::State& state) {
    const auto request = device_request(50);
    for (auto _ : state) {
        auto query = usync::build_device_list_iq(request);
        Node stanza = std::move(*query).to_node(ids, std::string("12.34-1"));
        auto bytes = binary::marshal(stanza);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_UsyncDeviceQueryBuildAndEncode);

void BM_UsyncDeviceQueryMarshalReadyNode(benchmark::State& state) {
    const Node stanza = std::move(*usync::build_device_list_iq(device_request(50))).to_node(ids, std::string("12.34-1"));
    for (auto _ : state) {
        auto bytes = binary::marshal(stanza);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_UsyncDeviceQueryMarshalReadyNode);

SharedBytes encoded(const Node& node) {
    auto bytes = binary::marshal(node);
    return SharedBytes(std::vector<std::uint8_t>(bytes->begin() + 1, bytes->end()));
}

void BM_GroupAnswer1000Read(benchmark::State& state) {
    const SharedBytes bytes = encoded(mivo_iq_fixtures::group_answer_with(1000));
    for (auto _ : state) {
        auto decoded = binary::unmarshal(bytes);
        auto group = groups::parse_group_info_response(decoded->root());
        benchmark::DoNotOptimize(group);
    }
}
BENCHMARK(BM_GroupAnswer1000Read);

void BM_GroupAnswer1000DecodeOnly(benchmark::State& state) {
    const SharedBytes bytes = encoded(mivo_iq_fixtures::group_answer_with(1000));
    for (auto _ : state) {
        auto decoded = binary::unmarshal(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_GroupAnswer1000DecodeOnly);

void BM_UsyncAnswer500Read(benchmark::State& state) {
    const SharedBytes bytes = encoded(mivo_iq_fixtures::usync_devices_answer_with(500));
    for (auto _ : state) {
        auto decoded = binary::unmarshal(bytes);
        auto response = usync::parse_response(decoded->root());
        auto lists = usync::parse_user_device_list(*response);
        benchmark::DoNotOptimize(lists);
    }
}
BENCHMARK(BM_UsyncAnswer500Read);

void BM_UsyncAnswer500DecodeOnly(benchmark::State& state) {
    const SharedBytes bytes = encoded(mivo_iq_fixtures::usync_devices_answer_with(500));
    for (auto _ : state) {
        auto decoded = binary::unmarshal(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_UsyncAnswer500DecodeOnly);

}  // namespace

// Dispatch on the event bus: a kind nobody subscribed to must cost no allocation and no lock, a
// wanted kind exactly one allocation (the shared event) however many handlers want it.
#include <benchmark/benchmark.h>

#include <memory>

#include "counting_allocator.hpp"
#include "corvana_core/events/event_bus.hpp"

namespace {

using namespace corvana_core;

class Counter final : public EventHandler {
public:
    void handle(SharedEvent) override { ++calls; }
    KindMask interest() const override { return {}; }
    std::size_t calls = 0;
};

void dispatch(benchmark::State& state, EventKind subscribed) {
    auto bus = std::make_shared<EventBus>();
    auto first = std::make_shared<Counter>();
    auto second = std::make_shared<Counter>();
    bus->subscribe(KindMask::of({subscribed}), first);
    bus->subscribe(KindMask::of({subscribed}), second);

    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        bus->dispatch(ClientEvent{event::PairingCodeExpired{true}});
    }
    state.counters["allocations/dispatch"] =
        static_cast<double>(bench::allocations - before) / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(first->calls + second->calls);
}

void BM_DispatchUnwantedKind(benchmark::State& state) {
    dispatch(state, EventKind::Connected);
}
BENCHMARK(BM_DispatchUnwantedKind);

void BM_DispatchToTwoHandlers(benchmark::State& state) {
    dispatch(state, EventKind::PairingCodeExpired);
}
BENCHMARK(BM_DispatchToTwoHandlers);

}  // namespace

#pragma once

// A transport and a transport factory in memory, on the test runtime: the test decides what
// each connect attempt does and pushes the events a transport reports.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corvana_runtime/runtime.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana::testing {

using corvana_transport::EventSender;
using corvana_transport::TransportClose;
using corvana_transport::TransportEvent;

class MemoryTransport final : public corvana_transport::Transport {
public:
    MemoryTransport(corvana_runtime::Runtime& runtime, EventSender events)
        : runtime_(runtime), events_(std::move(events)) {}

    corvana_runtime::Task<std::expected<void, corvana_transport::Error>> send(
        corvana_transport::SharedBytes data) override {
        if (closed_) co_return std::unexpected(corvana_transport::Error("Socket is closed"));
        sent.push_back(std::move(data));
        co_return std::expected<void, corvana_transport::Error>{};
    }
    corvana_runtime::Task<void> disconnect() override {
        ++disconnects;
        if (close_hangs) {
            co_await runtime_.sleep(std::chrono::hours(1));
            co_return;
        }
        if (closed_) co_return;
        closed_ = true;
        if (events_) {
            (void)events_->try_send(
                TransportEvent{TransportEvent::Disconnected{TransportClose{TransportClose::Unknown{}}}});
            events_.reset();
        }
    }
    corvana_transport::SizeRecord size_record() const override { return {}; }

    // What the transport reports next.
    void push(TransportEvent event) {
        if (events_) (void)events_->try_send(std::move(event));
    }
    void receive(std::vector<std::uint8_t> bytes) {
        push(TransportEvent{TransportEvent::DataReceived{corvana_transport::SharedBytes(std::move(bytes))}});
    }
    // The server goes away with `reason`; the event channel then ends.
    void drop(TransportClose reason) {
        push(TransportEvent{TransportEvent::Disconnected{std::move(reason)}});
        events_.reset();
    }
    // The event channel ends without a close.
    void end_events() { events_.reset(); }
    bool closed() const { return closed_; }

    std::vector<corvana_transport::SharedBytes> sent;
    std::size_t disconnects = 0;
    bool close_hangs = false;

private:
    corvana_runtime::Runtime& runtime_;
    std::optional<EventSender> events_;
    bool closed_ = false;
};

// Each connect takes the next scripted step; with none left it refuses.
class MemoryTransportFactory final : public corvana_transport::TransportFactory {
public:
    enum class Step { Open, Refuse, Hang };

    explicit MemoryTransportFactory(corvana_runtime::Runtime& runtime) : runtime_(runtime) {}

    corvana_runtime::Task<std::expected<corvana_transport::TransportConnection, corvana_transport::Error>>
    connect() override {
        ++attempts;
        Step step = Step::Refuse;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        if (step == Step::Hang) {
            co_await runtime_.sleep(std::chrono::hours(1));
            co_return std::unexpected(corvana_transport::Error("hung"));
        }
        if (step == Step::Refuse) {
            co_return std::unexpected(corvana_transport::Error("connection refused"));
        }
        auto [sender, receiver] =
            corvana_runtime::Channel<TransportEvent>::make(corvana_transport::event_channel_capacity);
        auto transport = std::make_shared<MemoryTransport>(runtime_, std::move(sender));
        transport->push(TransportEvent{TransportEvent::Connected{}});
        opened.push_back(transport);
        co_return corvana_transport::TransportConnection{transport, std::move(receiver)};
    }

    std::deque<Step> script;
    std::size_t attempts = 0;
    std::vector<std::shared_ptr<MemoryTransport>> opened;

private:
    corvana_runtime::Runtime& runtime_;
};

}  // namespace corvana::testing

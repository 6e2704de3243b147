#pragma once

// A connected client whose session handlers run for real, with its events and logs recorded.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "corvana_runtime/time.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "wire_fixture.hpp"

namespace corvana {

struct HandlerTestAccess {
    static void set_transport(Client& client,
                              std::shared_ptr<corvana_transport::Transport> transport) {
        client.transport_ = std::move(transport);
    }
    static void set_logged_in(Client& client, bool on) { client.logged_in_.store(on); }
    static DisconnectCause peek_cause(Client& client) {
        std::lock_guard lock(client.last_disconnect_cause_mutex_);
        return client.last_disconnect_cause_;
    }
};

namespace testing {

class EventLog final : public corvana_core::EventHandler {
  public:
    void handle(corvana_core::SharedEvent event) override { events.push_back(std::move(event)); }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }
    std::vector<corvana_core::EventKind> kinds() const {
        std::vector<corvana_core::EventKind> out;
        for (const auto& e : events) out.push_back(e->kind());
        return out;
    }
    template <class T>
    const T* first() const {
        for (const auto& e : events)
            if (const auto* p = std::get_if<T>(&e->payload)) return p;
        return nullptr;
    }
    std::vector<corvana_core::SharedEvent> events;
};

// Counts the closes of the transport in the slot.
class ClosingTransport final : public corvana_transport::Transport {
  public:
    corvana_runtime::Task<std::expected<void, corvana_transport::Error>> send(
        corvana_binary::SharedBytes) override {
        co_return std::expected<void, corvana_transport::Error>{};
    }
    corvana_runtime::Task<void> disconnect() override {
        ++closes;
        co_return;
    }
    corvana_transport::SizeRecord size_record() const override { return {}; }
    int closes = 0;
};

struct HandlerFixture : WireFixture {
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    mivo_test_service::LogCapture log;

    HandlerFixture() {
        corvana_runtime::time::install(runtime.time_provider());
        client->event_bus()->subscribe(corvana_core::KindMask::all(), events);
        connect();
    }
    // A client built with `adjust` in place of the first one.
    template <class Adjust>
    void rebuild(Adjust&& adjust) {
        disconnect();
        made = make_test_client(runtime, std::forward<Adjust>(adjust));
        client->event_bus()->subscribe(corvana_core::KindMask::all(), events);
        connect();
    }
    ~HandlerFixture() override {
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    std::size_t logged(corvana_runtime::log::Level level, std::string_view text) const {
        return log.count(level, text);
    }
};

inline corvana_binary::Node make_node(std::string_view tag,
                                      std::vector<std::pair<std::string, std::string>> attrs = {},
                                      std::vector<corvana_binary::Node> children = {}) {
    auto builder = corvana_binary::NodeBuilder::with_tag(corvana_binary::ShortString(tag));
    std::vector<std::pair<corvana_binary::ShortString, std::string>> pairs;
    for (auto& [key, value] : attrs)
        pairs.emplace_back(corvana_binary::ShortString(key), std::move(value));
    builder.attrs(std::move(pairs));
    if (!children.empty()) builder.children(std::move(children));
    return builder.build();
}

}  // namespace testing
}  // namespace corvana

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <boost/asio/post.hpp>

#include "corvana_transport/websocket.hpp"
#include "loopback.hpp"

namespace corvana_transport::test {
namespace {

using corvana_runtime::log::Level;
using mivo_test_service::ClientMessage;
using mivo_test_service::ServerConnection;

// One event as text: "connected", "data:{payload}", "disconnected:{reason}", or "end" once the
// channel has closed.
std::string describe(const std::optional<TransportEvent>& event) {
    if (!event) return "end";
    if (std::holds_alternative<TransportEvent::Connected>(event->kind)) return "connected";
    if (const auto* data = std::get_if<TransportEvent::DataReceived>(&event->kind))
        return "data:" + text_of(data->data);
    return "disconnected:" + std::get<TransportEvent::Disconnected>(event->kind).reason.to_string();
}

class WebSocketTransportTest : public ::testing::TestWithParam<Security> {
  protected:
    // Connects, and takes the server's side of the connection.
    void open() {
        auto connected = loopback.connect(loopback.options());
        ASSERT_TRUE(connected) << connected.error().to_string();
        client = std::move(*connected);
        server = loopback.server().accept();
        ASSERT_TRUE(server) << "the server saw no connection";
    }

    std::string next(EventReceiver& events) { return describe(loopback.next_event(events)); }

    Loopback loopback{GetParam()};
    std::optional<TransportConnection> client;
    std::shared_ptr<ServerConnection> server;
};

INSTANTIATE_TEST_SUITE_P(Both, WebSocketTransportTest,
                         ::testing::Values(Security::Plain, Security::Tls), security_name);

TEST_P(WebSocketTransportTest, UpgradeCarriesTheOriginToTheEndpointPath) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    const auto& request = server->request();
    EXPECT_EQ(request.target, "/ws/chat");
    EXPECT_EQ(request.header("Origin"), "https://web.example.test");
    EXPECT_EQ(request.header("Host"), fmt::format("127.0.0.1:{}", loopback.server().port()));
    EXPECT_EQ(request.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(connection.transport->size_record(), (SizeRecord{16384, 16384, 32768}));
}

TEST_P(WebSocketTransportTest, ConnectedComesFirstThenBinaryMessagesInOrderSkippingTheRest) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    // Everything is on its way before the client looks at a single event.
    ASSERT_TRUE(server->send_binary(Bytes{'o', 'n', 'e'}));
    ASSERT_TRUE(server->send_text("text is not for us"));
    ASSERT_TRUE(server->send_ping("ping"));
    ASSERT_TRUE(server->send_pong("pong"));
    ASSERT_TRUE(server->send_binary(Bytes{}));
    ASSERT_TRUE(server->send_binary(Bytes{'t', 'w', 'o'}));
    ASSERT_TRUE(server->close(4000, "bye"));

    auto& events = connection.events;
    EXPECT_EQ(next(events), "connected");
    EXPECT_EQ(next(events), "data:one");
    EXPECT_EQ(next(events), "data:");
    EXPECT_EQ(next(events), "data:two");
    EXPECT_EQ(next(events), "disconnected:server close frame (code 4000: bye)");
    EXPECT_EQ(next(events), "end");
}

TEST_P(WebSocketTransportTest, ServerCloseFramesGiveTheirCodeAndReason) {
    struct Case {
        std::optional<std::uint16_t> code;
        std::string reason;
        TransportClose::ServerClose expected;
        std::string_view shown;
    };
    const Case cases[] = {
        // An empty close frame reads as 1005, "no status received".
        {std::nullopt, "", {1005, ""}, "server close frame (code 1005)"},
        {4000, "bye", {4000, "bye"}, "server close frame (code 4000: bye)"},
        {1000, "", {1000, ""}, "server close frame (code 1000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_NO_FATAL_FAILURE(open());
        auto& connection = *client;
        ASSERT_TRUE(server->close(c.code, c.reason));
        EXPECT_EQ(next(connection.events), "connected");
        auto event = loopback.next_event(connection.events);
        ASSERT_TRUE(event);
        const auto* disconnected = std::get_if<TransportEvent::Disconnected>(&event->kind);
        ASSERT_NE(disconnected, nullptr);
        EXPECT_EQ(disconnected->reason, TransportClose{c.expected});
        EXPECT_EQ(disconnected->reason.to_string(), c.shown);
        EXPECT_EQ(next(connection.events), "end");

        // The write half stays until disconnect, so sending fails in the websocket layer.
        auto sent = loopback.block_on(connection.transport->send(shared("late")));
        ASSERT_FALSE(sent);
        EXPECT_TRUE(sent.error().message.starts_with("WebSocket send error: "))
            << sent.error().message;
        loopback.block_on(connection.transport->disconnect());
    }
}

TEST_P(WebSocketTransportTest, EachSendIsOneBinaryMessage) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    // Larger than a frame, so it goes out in fragments and must still arrive whole.
    std::vector<std::uint8_t> large((std::size_t{5} << 20) + 7);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31);
    const std::vector<SharedBytes> messages = {shared("hello"), SharedBytes{}, SharedBytes(large)};

    for (const auto& message : messages) {
        auto sent = loopback.block_on(connection.transport->send(message));
        ASSERT_TRUE(sent) << sent.error().to_string();
    }
    for (const auto& message : messages) {
        auto received = server->receive();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->kind, ClientMessage::Kind::Binary);
        EXPECT_TRUE(received->data == Bytes(message.data(), message.data() + message.size()));
    }
    loopback.block_on(connection.transport->disconnect());
}

TEST_P(WebSocketTransportTest, ConnectionCutWithoutCloseFrameEndsTheStream) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    ASSERT_TRUE(server->send_binary(Bytes{'l', 'a', 's', 't'}));
    server->drop();

    EXPECT_EQ(next(connection.events), "connected");
    EXPECT_EQ(next(connection.events), "data:last");
    auto event = loopback.next_event(connection.events);
    ASSERT_TRUE(event);
    const auto* disconnected = std::get_if<TransportEvent::Disconnected>(&event->kind);
    ASSERT_NE(disconnected, nullptr);
    // Plain TCP shows the end of the stream; TLS without its closing alert is a read error.
    const auto& reason = disconnected->reason.kind;
    EXPECT_TRUE(std::holds_alternative<TransportClose::StreamEnded>(reason) ||
                std::holds_alternative<TransportClose::ReadError>(reason))
        << disconnected->reason.to_string();
    EXPECT_EQ(next(connection.events), "end");
}

TEST_P(WebSocketTransportTest, DisconnectClosesWithNormalCodeOnceAndStopsSending) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    auto& transport = *connection.transport;
    loopback.block_on(transport.disconnect());
    loopback.block_on(transport.disconnect());  // harmless

    auto sent = loopback.block_on(transport.send(shared("too late")));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), "Socket is closed");

    EXPECT_EQ(next(connection.events), "connected");
    EXPECT_EQ(next(connection.events), "disconnected:unknown");
    EXPECT_EQ(next(connection.events), "end");

    auto close = server->receive();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->kind, ClientMessage::Kind::Close);
    EXPECT_EQ(close->close_code, 1000);
    EXPECT_EQ(close->close_reason, "");
    EXPECT_FALSE(server->receive());  // one close frame, then nothing
}

TEST_P(WebSocketTransportTest, DroppedTransportEndsTheReaderWithoutCloseFrame) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    connection.transport.reset();

    EXPECT_EQ(next(connection.events), "connected");
    EXPECT_EQ(next(connection.events), "disconnected:unknown");
    EXPECT_EQ(next(connection.events), "end");
    // With both halves gone the connection is cut: the server's reading ends with no frame.
    EXPECT_TRUE(server->wait_ended());
    EXPECT_FALSE(server->receive());
}

TEST_P(WebSocketTransportTest, DroppedReceiverEndsTheReaderAtTheNextDelivery) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    { auto gone = std::move(connection.events); }

    ASSERT_TRUE(server->send_binary(Bytes{'1'}));
    ASSERT_TRUE(log.wait_for(Level::Warn, "Event receiver dropped"));
    // The reader has stopped: more data is not even read.
    ASSERT_TRUE(server->send_binary(Bytes{'2'}));
    ASSERT_TRUE(server->send_binary(Bytes{'3'}));
    // Sending still works: the write half is the transport's.
    auto sent = loopback.block_on(connection.transport->send(shared("still here")));
    ASSERT_TRUE(sent) << sent.error().to_string();
    auto received = server->receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(text_of(received->data), "still here");

    loopback.block_on(connection.transport->disconnect());
    EXPECT_EQ(log.count(Level::Warn, "Event receiver dropped"), 1u);
}

TEST_P(WebSocketTransportTest, SlowReceiverHoldsBackReadingWithoutLosingMessages) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    constexpr int count = 3 * static_cast<int>(event_channel_capacity);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(server->send_binary(Bytes(1000, static_cast<std::uint8_t>(i))));
    ASSERT_TRUE(server->send_binary(Bytes{'e', 'n', 'd'}));

    // The channel never holds more than its capacity, whatever the server has sent.
    EXPECT_LE(connection.events.size(), event_channel_capacity);
    EXPECT_EQ(next(connection.events), "connected");
    for (int i = 0; i < count; ++i) {
        auto event = loopback.next_event(connection.events);
        ASSERT_TRUE(event);
        const auto* data = std::get_if<TransportEvent::DataReceived>(&event->kind);
        ASSERT_NE(data, nullptr) << i;
        ASSERT_EQ(data->data.size(), 1000u);
        EXPECT_EQ(data->data[0], static_cast<std::uint8_t>(i));
        EXPECT_LE(connection.events.size(), event_channel_capacity);
    }
    EXPECT_EQ(next(connection.events), "data:end");
    loopback.block_on(connection.transport->disconnect());
}

// Holds every worker thread of a runtime until it goes, so that whatever the test makes ready
// meanwhile is seen by the runtime all at once.
class HeldWorkers {
  public:
    HeldWorkers(corvana_runtime::Runtime& runtime, std::size_t workers) {
        std::shared_future<void> released = release_.get_future().share();
        std::vector<std::future<void>> entered;
        for (std::size_t i = 0; i < workers; ++i) {
            auto& promise = entered_.emplace_back();
            entered.push_back(promise.get_future());
            boost::asio::post(runtime.executor(), [&promise, released] {
                promise.set_value();
                released.wait();
            });
        }
        for (auto& e : entered) e.wait();
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    ~HeldWorkers() { release(); }

    void release() {
        if (!released_) release_.set_value();
        released_ = true;
    }

  private:
    std::promise<void> release_;
    std::deque<std::promise<void>> entered_;
    bool released_ = false;
};

// Stops the thread that writes a given log text until the test opens the gate: a way to freeze
// a task at a known point between two of its steps.
class LogGate final : public spdlog::sinks::sink {
  public:
    explicit LogGate(std::string text) : text_(std::move(text)) {}

    void log(const spdlog::details::log_msg& message) override {
        if (std::string_view(message.payload.data(), message.payload.size()) != text_) return;
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, mivo_test_service::patience, [this] { return reached_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::string text_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

TEST_P(WebSocketTransportTest, ShutdownAfterAMessageWasReadDropsIt) {
    LogCapture log;
    auto gate = std::make_shared<LogGate>("<-- Received WebSocket data: 4 bytes");
    corvana_runtime::log::add_sink(gate);
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    // The read task has the message in hand and is about to hand it on when the signal comes.
    ASSERT_TRUE(server->send_binary(Bytes{'l', 'a', 't', 'e'}));
    ASSERT_TRUE(gate->wait_reached());
    connection.transport.reset();
    gate->open();
    corvana_runtime::log::remove_sink(gate);

    EXPECT_EQ(next(connection.events), "connected");
    EXPECT_EQ(next(connection.events), "disconnected:unknown");
    EXPECT_EQ(next(connection.events), "end");
}

TEST_P(WebSocketTransportTest, CloseFrameIsLoggedWithItsDisplayText) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    ASSERT_TRUE(server->close(1000, "bye"));
    EXPECT_EQ(next(connection.events), "connected");
    EXPECT_EQ(next(connection.events), "disconnected:server close frame (code 1000: bye)");
    EXPECT_EQ(log.count(Level::Debug, "Received close frame: server close frame (code 1000: bye)"),
              1u);
    loopback.block_on(connection.transport->disconnect());
}

TEST_P(WebSocketTransportTest, ShutdownWinsOverAMessageReadyAtTheSameTime) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    {
        // With the workers held, the message lands in the socket and the transport goes away
        // before the read task can look at either.
        HeldWorkers held(*loopback.runtime(), 2);
        ASSERT_TRUE(server->send_binary(Bytes{'l', 'a', 't', 'e'}));
        connection.transport.reset();
    }

    EXPECT_EQ(next(connection.events), "connected");
    EXPECT_EQ(next(connection.events), "disconnected:unknown");
    EXPECT_EQ(next(connection.events), "end");
    EXPECT_EQ(log.count(Level::Debug, "<-- Received WebSocket data: 4 bytes"), 0u);
}

TEST_P(WebSocketTransportTest, ShutdownWhileADeliveryWaitsForRoomDropsThatMessage) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(open());
    auto& connection = *client;
    // Connected and the first 63 messages fill the channel; message 64 is read and waits for
    // room; message 65 stays unread. Sizes tell the messages apart in the log.
    constexpr std::size_t waiting = event_channel_capacity;
    for (std::size_t i = 1; i <= waiting + 1; ++i)
        ASSERT_TRUE(server->send_binary(Bytes(1000 + i, static_cast<std::uint8_t>(i))));
    const std::string waiting_read =
        fmt::format("<-- Received WebSocket data: {} bytes", 1000 + waiting);
    ASSERT_TRUE(log.wait_for(Level::Debug, waiting_read));
    EXPECT_EQ(connection.events.size(), event_channel_capacity);

    loopback.block_on(connection.transport->disconnect());

    EXPECT_EQ(next(connection.events), "connected");
    for (std::size_t i = 1; i < waiting; ++i) {
        auto event = loopback.next_event(connection.events);
        ASSERT_TRUE(event);
        const auto* data = std::get_if<TransportEvent::DataReceived>(&event->kind);
        ASSERT_NE(data, nullptr) << i;
        EXPECT_EQ(data->data.size(), 1000 + i);
    }
    EXPECT_EQ(next(connection.events), "disconnected:unknown");
    EXPECT_EQ(next(connection.events), "end");
    EXPECT_EQ(log.count(Level::Debug,
                        fmt::format("<-- Received WebSocket data: {} bytes", 1000 + waiting + 1)),
              0u);
}

TEST(WebSocketConnect, FailuresBeforeTheNetworkNameTheirInput) {
    struct Case {
        std::string url;
        std::string origin;
        std::string error_start;
    };
    Loopback loopback(Security::Plain);
    const std::string good_url = loopback.server().url();
    const Case cases[] = {
        {"not a url", "https://web.example.test", "Failed to parse URL: "},
        {"", "https://web.example.test", "Failed to parse URL: "},
        {good_url, "https://web.example.test\n",
         "Invalid Origin \"https://web.example.test\\n\": failed to parse header value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.origin);
        auto options = loopback.options();
        options.url = c.url;
        options.origin = c.origin;
        auto connection = loopback.connect(options);
        ASSERT_FALSE(connection);
        EXPECT_TRUE(connection.error().to_string().starts_with(c.error_start))
            << connection.error().to_string();
    }
    // None of them reached the server: the next connection is the first it sees.
    ASSERT_TRUE(loopback.connect(loopback.options()));
    ASSERT_TRUE(loopback.server().accept());
    EXPECT_EQ(loopback.server().failed_handshakes(), 0u);
}

TEST(WebSocketConnect, OtherSchemesFailAfterTheTcpConnection) {
    Loopback loopback(Security::Plain);
    auto options = loopback.options();
    options.url = fmt::format("https://127.0.0.1:{}/ws/chat", loopback.server().port());
    auto connection = loopback.connect(options);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().to_string(),
              "WebSocket connect failed: unsupported URL scheme \"https\"");
}

TEST(WebSocketConnect, RefusedConnectionIsAConnectFailure) {
    // A port that was just freed has nobody listening.
    std::string url;
    {
        Loopback closed(Security::Plain);
        url = closed.server().url();
    }
    Loopback loopback(Security::Plain);
    auto options = loopback.options();
    options.url = url;
    auto connection = loopback.connect(options);
    ASSERT_FALSE(connection);
    // The message, then the socket layer's own reason.
    const std::string_view prefix = "WebSocket connect failed: ";
    EXPECT_TRUE(connection.error().message.starts_with(prefix)) << connection.error().message;
    EXPECT_GT(connection.error().message.size(), prefix.size());
}

TEST(WebSocketTls, ServerMustBeTrustedAndNamedByItsCertificate) {
    struct Case {
        std::string name;
        std::vector<std::string> certificate_names;
        std::string host;  // dialled
        bool trust_test_root;
        bool connects;
    };
    const Case cases[] = {
        {"trusted, named by address", {"127.0.0.1"}, "127.0.0.1", true, true},
        {"trusted, named by host name", {"localhost"}, "localhost", true, true},
        {"not trusted", {"localhost", "127.0.0.1"}, "127.0.0.1", false, false},
        {"trusted but named for another host",
         {"elsewhere.example.test"},
         "127.0.0.1",
         true,
         false},
        {"trusted but named for another address", {"127.0.0.2"}, "127.0.0.1", true, false},
        {"address certificate dialled by name", {"127.0.0.1"}, "localhost", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback loopback(Security::Tls, c.certificate_names);
        auto options = loopback.options(c.host);
        if (!c.trust_test_root) options.tls.extra_roots_pem.clear();
        auto connection = loopback.connect(options);
        if (c.connects) {
            ASSERT_TRUE(connection) << connection.error().to_string();
            loopback.block_on(connection->transport->disconnect());
        } else {
            ASSERT_FALSE(connection);
            EXPECT_TRUE(connection.error().to_string().starts_with("WebSocket connect failed: "))
                << connection.error().to_string();
            EXPECT_NE(connection.error().to_string().find("certificate verify failed"),
                      std::string::npos)
                << connection.error().to_string();
        }
    }
}

}  // namespace
}  // namespace corvana_transport::test

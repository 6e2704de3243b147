#include "zorvane_instance/listener.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "corvana_runtime/log.hpp"
#include "io.hpp"

namespace zorvane_instance {

namespace log = corvana_runtime::log;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view log_target = "zorvane_instance";
constexpr std::string_view thread_name = "zorvane-instance";
constexpr std::size_t request_limit = 16384;
// Connections read at once; later ones wait in the system's queue until one of these ends, which
// is at most a second away.
constexpr std::size_t max_connections = 32;
constexpr auto read_deadline = 1s;
constexpr auto first_backoff = 100ms;
constexpr auto max_backoff = 1000ms;

using Clock = std::chrono::steady_clock;

// A later launch's connection while its request arrives.
struct Connection {
    detail::UniqueFd socket;
    Clock::time_point deadline;  // one second after the accept
    std::string buffer = std::string(request_limit, '\0');
    std::size_t length = 0;
    std::size_t line_feeds = 0;
};

}  // namespace

struct Listener::State {
    detail::UniqueFd socket;
    detail::UniqueFd stop_read;
    detail::UniqueFd stop_write;
    std::uint16_t port = 0;
    std::string key;
    std::string prefix;
    RequestHandler handler;
    std::function<void()> wake;
    std::thread thread;

    void run() noexcept;
    void loop();
    // Takes waiting connections while fewer than `max_connections` are open. A failure other
    // than an empty queue gives how long to leave the queue alone.
    std::optional<std::chrono::milliseconds> accept_waiting(std::vector<Connection>& open,
                                                            std::chrono::milliseconds& backoff);
    // Reads what has arrived; true when the connection is done with, answered or not.
    bool read_from(Connection& connection);
    void answer(const Connection& connection);
    // Waits up to `pause`; true when the listener was asked to stop meanwhile.
    bool stop_requested_within(std::chrono::milliseconds pause) const;
};

namespace {

// Compares every byte, whatever the first difference, so the time taken tells nothing about the
// key.
bool same_key(std::string_view received, std::string_view key) {
    if (received.size() != key.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        difference |= static_cast<unsigned char>(received[i] ^ key[i]);
    return difference == 0;
}

void name_this_thread() {
    // The system keeps at most 15 bytes of a thread's name.
    const std::string name(thread_name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

// Milliseconds from now until `when`, rounded up; none waits for ever.
int poll_timeout(std::optional<Clock::time_point> when) {
    if (!when) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*when - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace

void Listener::State::run() noexcept {
    name_this_thread();
    try {
        loop();
    } catch (const std::exception& e) {
        log::error(log_target, "the instance listener stopped: {}", e.what());
    } catch (...) {
        log::error(log_target, "the instance listener stopped: unknown exception");
    }
}

bool Listener::State::stop_requested_within(std::chrono::milliseconds pause) const {
    pollfd fd{stop_read.get(), POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(pause.count())) > 0;
}

// Connections are read side by side, each within its own second, so a launch that says nothing
// holds up no other. After a stop request no connection is taken and those in hand are finished.
void Listener::State::loop() {
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    std::chrono::milliseconds backoff = first_backoff;
    std::optional<Clock::time_point> accept_paused_until;
    bool stopping = false;
    while (!stopping || !open.empty()) {
        if (accept_paused_until && Clock::now() >= *accept_paused_until) accept_paused_until.reset();
        const bool accepting = !stopping && !accept_paused_until && open.size() < max_connections;

        fds.clear();
        fds.push_back({stop_read.get(), static_cast<short>(stopping ? 0 : POLLIN), 0});
        fds.push_back({accepting ? socket.get() : -1, POLLIN, 0});  // a negative one is skipped
        std::optional<Clock::time_point> wake_at = accept_paused_until;
        for (const Connection& c : open) {
            fds.push_back({c.socket.get(), POLLIN, 0});
            if (!wake_at || c.deadline < *wake_at) wake_at = c.deadline;
        }
        if (::poll(fds.data(), fds.size(), poll_timeout(wake_at)) < 0) {
            if (errno == EINTR) continue;
            if (stop_requested_within(backoff)) return;
            backoff = std::min(backoff * 2, max_backoff);
            continue;
        }
        if (fds[0].revents != 0) stopping = true;

        // In accept order; a request that is complete is answered before anything new is taken.
        std::vector<bool> done(open.size(), false);
        for (std::size_t i = 0; i < open.size(); ++i)
            if (fds[i + 2].revents != 0) done[i] = read_from(open[i]);
        const auto now = Clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < open.size(); ++i) {
            // Nothing complete within a second: closed without an answer.
            if (done[i] || open[i].deadline <= now) continue;
            if (kept != i) open[kept] = std::move(open[i]);
            ++kept;
        }
        open.resize(kept);

        if (fds[1].fd >= 0 && fds[1].revents != 0 && !stopping) {
            if (auto pause = accept_waiting(open, backoff)) accept_paused_until = now + *pause;
        }
    }
}

std::optional<std::chrono::milliseconds> Listener::State::accept_waiting(
    std::vector<Connection>& open, std::chrono::milliseconds& backoff) {
    while (open.size() < max_connections) {
        const int connection =
            ::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            // Out of descriptors and the like: the connection stays queued, so trying again at
            // once would spin.
            const auto pause = backoff;
            backoff = std::min(backoff * 2, max_backoff);
            return pause;
        }
        backoff = first_backoff;
        open.push_back(Connection{detail::UniqueFd(connection), Clock::now() + read_deadline});
    }
    return std::nullopt;
}

bool Listener::State::read_from(Connection& c) {
    while (c.length < c.buffer.size()) {
        const ssize_t n =
            ::recv(c.socket.get(), c.buffer.data() + c.length, c.buffer.size() - c.length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;  // an error closes it unanswered
        }
        if (n == 0) {
            // The sender's end of data: what came before it is the request.
            if (c.length > 0) answer(c);
            return true;
        }
        const auto begin = c.buffer.begin() + static_cast<std::ptrdiff_t>(c.length);
        c.line_feeds += static_cast<std::size_t>(std::count(begin, begin + n, '\n'));
        c.length += static_cast<std::size_t>(n);
        if (c.line_feeds >= 2) {
            answer(c);
            return true;
        }
    }
    return true;  // a full buffer without two lines is not a request
}

// Anything that is not a request of this application with the right key is closed without an
// answer.
void Listener::State::answer(const Connection& c) {
    const std::string_view received(c.buffer.data(), c.length);
    const std::size_t key_end = received.find('\n');
    if (key_end == std::string_view::npos) return;
    if (!same_key(received.substr(0, key_end), key)) return;

    std::string_view line = received.substr(key_end + 1);
    line = line.substr(0, line.find('\n'));
    if (!detail::is_utf8(line)) return;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(prefix)) return;

    const bool accepted = handler(line.substr(prefix.size()));
    // The handler has queued the request and released the queue; now the window may take it.
    if (accepted && wake) wake();
    const std::string answer = accepted ? prefix + "ok\n" : decline_text(prefix) + "\n";
    // A few bytes on a connection that has had none sent: the socket takes them at once.
    (void)detail::send_all(c.socket.get(), answer);
}

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

Listener::Listener(Listener&&) noexcept = default;

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        Listener old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Listener::~Listener() {
    if (!state_) return;
    const char stop = 1;
    while (::write(state_->stop_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t Listener::port() const {
    return state_ ? state_->port : 0;
}

std::expected<Listener, InstanceError> listen(const std::filesystem::path& data_dir,
                                              std::string prefix, RequestHandler handler,
                                              std::function<void()> wake) {
    auto folder = DataFolder::open(data_dir, false);
    if (!folder) return std::unexpected(folder.error());
    return listen(*folder, std::move(prefix), std::move(handler), std::move(wake));
}

std::expected<Listener, InstanceError> listen(const DataFolder& data_dir, std::string prefix,
                                              RequestHandler handler, std::function<void()> wake) {
    auto state = std::make_unique<Listener::State>();
    state->prefix = std::move(prefix);
    state->handler = std::move(handler);
    state->wake = std::move(wake);

    // Non-blocking, so that a connection that vanishes between the poll and the accept cannot
    // hold the thread in accept where a stop request would not reach it.
    state->socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state->socket) return std::unexpected(InstanceError::system(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(state->socket.get(), 128) != 0)
        return std::unexpected(InstanceError::system(errno));

    auto key = new_key();
    if (!key) return std::unexpected(key.error());
    state->key = std::move(*key);

    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(state->socket.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0)
        return std::unexpected(InstanceError::system(errno));
    state->port = ntohs(bound.sin_port);

    if (auto written = write_key_file(data_dir, state->port, state->key); !written)
        return std::unexpected(written.error());

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(InstanceError::system(errno));
    state->stop_read.reset(pipe_fds[0]);
    state->stop_write.reset(pipe_fds[1]);

    try {
        state->thread = std::thread([raw = state.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(InstanceError{e.code(), {}});
    }
    return Listener(std::move(state));
}

}  // namespace zorvane_instance

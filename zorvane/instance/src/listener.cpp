#include "zorvane_instance/listener.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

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
constexpr auto read_deadline = 1s;
constexpr auto first_backoff = 100ms;
constexpr auto max_backoff = 1000ms;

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
    void serve(int connection);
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

void Listener::State::loop() {
    std::chrono::milliseconds backoff = first_backoff;
    while (true) {
        std::array<pollfd, 2> fds{{{socket.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            if (stop_requested_within(backoff)) return;
            backoff = std::min(backoff * 2, max_backoff);
            continue;
        }
        if (fds[1].revents != 0) return;

        const int connection = ::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors and the like: the connection stays pending, so trying again at
            // once would spin.
            if (stop_requested_within(backoff)) return;
            backoff = std::min(backoff * 2, max_backoff);
            continue;
        }
        backoff = first_backoff;
        detail::UniqueFd owned(connection);
        serve(owned.get());
    }
}

// Reads one request within a second of the accept; anything that is not a request of this
// application with the right key is closed without an answer.
void Listener::State::serve(int connection) {
    const auto deadline = std::chrono::steady_clock::now() + read_deadline;
    std::string buf(request_limit, '\0');
    std::size_t length = 0;
    std::size_t line_feeds = 0;
    while (length < buf.size()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        const auto timeout = std::max<std::chrono::nanoseconds>(left, 1ms);
        if (!set_socket_timeout(connection, timeout)) return;
        const ssize_t n = ::recv(connection, buf.data() + length, buf.size() - length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) {
            if (length == 0) return;
            break;
        }
        line_feeds += static_cast<std::size_t>(
            std::count(buf.begin() + static_cast<std::ptrdiff_t>(length),
                       buf.begin() + static_cast<std::ptrdiff_t>(length) + n, '\n'));
        length += static_cast<std::size_t>(n);
        if (line_feeds >= 2) break;
    }
    if (line_feeds < 2 && length == buf.size()) return;

    const std::string_view received(buf.data(), length);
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
    (void)detail::send_all(connection, answer);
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

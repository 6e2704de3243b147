#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "corvana_runtime/log.hpp"
#include "io.hpp"
#include "key_file.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance {

namespace log = corvana_runtime::log;

namespace {

constexpr std::string_view log_target = "zorvane_instance";
constexpr std::size_t max_answer = 16384;
constexpr std::chrono::milliseconds exchange_socket_timeout{5000};
constexpr std::chrono::milliseconds retry_pause{100};

std::expected<detail::UniqueFd, InstanceError> connect_loopback(std::uint16_t port) {
    detail::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(InstanceError::system(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(InstanceError::system(errno));
    return fd;
}

// Reads until the peer closes, at most `max_answer` bytes. A reset by the peer ends the data.
std::expected<std::string, InstanceError> read_answer(int socket) {
    std::string data;
    std::array<char, 4096> buf;
    while (data.size() < max_answer) {
        const std::size_t want = std::min(buf.size(), max_answer - data.size());
        ssize_t n = ::recv(socket, buf.data(), want, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) break;
            return std::unexpected(InstanceError::system(errno));
        }
        if (n == 0) break;
        data.append(buf.data(), static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

std::expected<std::string, InstanceError> exchange(const Config& config, std::string_view request) {
    if (request.find('\n') != std::string_view::npos)
        return std::unexpected(InstanceError::invalid_input("a request is one line"));

    auto key_file = detail::read_key_file(config.data_dir);
    if (!key_file) return std::unexpected(key_file.error());

    auto socket = connect_loopback(key_file->port);
    if (!socket) return std::unexpected(socket.error());
    if (auto set = set_socket_timeout(socket->get(), exchange_socket_timeout); !set)
        return std::unexpected(set.error());

    std::string lines;
    lines.reserve(key_file->key.size() + config.prefix.size() + request.size() + 2);
    lines += key_file->key;
    lines += '\n';
    lines += config.prefix;
    lines += request;
    lines += '\n';
    if (auto sent = detail::send_all(socket->get(), lines); !sent)
        return std::unexpected(sent.error());

    auto answer = read_answer(socket->get());
    socket->reset();
    if (!answer) return std::unexpected(answer.error());
    if (!detail::is_utf8(*answer))
        return std::unexpected(InstanceError::invalid_data("stream did not contain valid UTF-8"));

    const std::string_view line = detail::first_line(*answer);
    if (line == decline_text(config.prefix))
        return std::unexpected(InstanceError{std::make_error_code(std::errc::permission_denied),
                                             "the running copy declined the request"});
    if (line.starts_with(config.prefix)) return std::string(line.substr(config.prefix.size()));
    return std::unexpected(InstanceError::invalid_data("the channel is not the app's"));
}

Forwarded forward_request(const Config& config, std::string_view request) {
    const auto deadline = std::chrono::steady_clock::now() + config.forward_timeout;
    while (true) {
        auto answer = exchange(config, request);
        if (answer) return {Forwarded::Answered{std::move(*answer)}};
        const InstanceError& error = answer.error();
        // A refused request and a key file this user may not read both end here.
        if (error.is(std::errc::permission_denied)) return {Forwarded::Declined{}};
        if (error.is(std::errc::invalid_argument)) {
            log::warn(log_target, "cannot hand the request over: {}", error);
            return {Forwarded::Failed{}};
        }
        // The running copy may not have written its key file yet; keep trying until the limit.
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(log_target, "the running instance did not answer: {}", error);
            return {Forwarded::Failed{}};
        }
        std::this_thread::sleep_for(retry_pause);
    }
}

std::expected<void, InstanceError> set_socket_timeout(int socket,
                                                      std::chrono::nanoseconds timeout) {
    using namespace std::chrono;
    if (timeout <= nanoseconds::zero())
        return std::unexpected(InstanceError::invalid_input("cannot set a 0 duration timeout"));
    auto ms = duration_cast<milliseconds>(timeout);
    if (ms < timeout) ms += milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(InstanceError::system(errno));
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(InstanceError::system(errno));
    return {};
}

std::string decline_text(std::string_view prefix) {
    if (prefix.ends_with(':')) prefix.remove_suffix(1);
    std::string text(prefix);
    text += "!declined";
    return text;
}

}  // namespace zorvane_instance

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zorvane_instance::testing {

inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until the peer closes (or resets) the connection.
inline std::string read_to_end(int fd) {
    std::string data;
    std::array<char, 4096> buf;
    while (true) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return data;
        data.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// Sends raw bytes as a later launch would and returns whatever comes back before the close.
inline std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                                bool close_sending_side = false) {
    int fd = connect_loopback(port);
    if (fd < 0) return "<connect failed>";
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (close_sending_side) ::shutdown(fd, SHUT_WR);
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

// A stand-in for a running copy that answers one connection with fixed bytes.
class CannedServer {
  public:
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t size = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) return;
            std::array<char, 4096> buf;
            while (received_.find('\n') == received_.rfind('\n')) {  // fewer than two line feeds
                ssize_t n = ::recv(conn, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                received_.append(buf.data(), static_cast<std::size_t>(n));
            }
            ::send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(conn);
        });
    }
    ~CannedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // What the client sent; read after the exchange.
    const std::string& received() const { return received_; }

  private:
    std::string answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

}  // namespace zorvane_instance::testing

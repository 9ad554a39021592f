#include "mrvd/platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

namespace mrvd {

namespace {

std::unexpected<SocketError> last_error() {
  return std::unexpected(SocketError{errno});
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::expected<void, SocketError> set_timeout(int fd, int option, std::chrono::nanoseconds timeout) {
  auto micros = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
  if (micros < 1) micros = 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_error();
  return {};
}

}  // namespace

bool SocketError::would_block() const {
  return code == EAGAIN || code == EWOULDBLOCK;
}

std::string SocketError::message() const {
  return std::system_category().message(code);
}

SocketAddress SocketAddress::ipv4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
  SocketAddress a;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  std::memcpy(&sin.sin_addr, octets.data(), 4);
  std::memcpy(&a.storage_, &sin, sizeof sin);
  a.size_ = sizeof sin;
  return a;
}

SocketAddress SocketAddress::ipv6(const std::array<std::uint8_t, 16>& octets, std::uint16_t port) {
  SocketAddress a;
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(port);
  std::memcpy(&sin6.sin6_addr, octets.data(), 16);
  std::memcpy(&a.storage_, &sin6, sizeof sin6);
  a.size_ = sizeof sin6;
  return a;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  // inet_pton reads up to a NUL and would judge only the text before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    const std::string host(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    std::array<std::uint8_t, 16> octets{};
    if (!port || ::inet_pton(AF_INET6, host.c_str(), octets.data()) != 1) return std::nullopt;
    return ipv6(octets, *port);
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const auto port = parse_port(text.substr(colon + 1));
  std::array<std::uint8_t, 4> octets{};
  if (!port || ::inet_pton(AF_INET, host.c_str(), octets.data()) != 1) return std::nullopt;
  return ipv4(octets, *port);
}

std::optional<SocketAddress> SocketAddress::from_native(const sockaddr* address, socklen_t size) {
  if (address->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    SocketAddress a;
    std::memcpy(&a.storage_, address, sizeof(sockaddr_in));
    a.size_ = sizeof(sockaddr_in);
    return a;
  }
  if (address->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    SocketAddress a;
    std::memcpy(&a.storage_, address, sizeof(sockaddr_in6));
    a.size_ = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

bool SocketAddress::is_ipv6() const {
  return storage_.ss_family == AF_INET6;
}

std::uint16_t SocketAddress::port() const {
  if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

bool SocketAddress::is_loopback() const {
  if (is_ipv6()) {
    const auto& addr = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(addr.s6_addr, loopback, 16) == 0;
  }
  const auto& addr = reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr;
  return reinterpret_cast<const std::uint8_t*>(&addr)[0] == 127;
}

std::string SocketAddress::to_string() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (is_ipv6()) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(port());
}

const sockaddr* SocketAddress::native() const {
  return reinterpret_cast<const sockaddr*>(&storage_);
}

socklen_t SocketAddress::native_size() const {
  return size_;
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
  if (a.is_ipv6() != b.is_ipv6() || a.port() != b.port()) return false;
  if (a.is_ipv6()) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage_)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b.storage_)->sin6_addr, 16) == 0;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&a.storage_)->sin_addr,
                     &reinterpret_cast<const sockaddr_in*>(&b.storage_)->sin_addr, 4) == 0;
}

Socket::~Socket() {
  close();
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  // close() is never retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<SocketAddress, SocketError> Socket::local_address() const {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return last_error();
  auto address = SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&storage), size);
  if (!address) return std::unexpected(SocketError{EAFNOSUPPORT});
  return *address;
}

std::expected<void, SocketError> Socket::set_nonblocking(bool on) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return last_error();
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) != 0) return last_error();
  return {};
}

std::expected<void, SocketError> Socket::set_read_timeout(std::chrono::nanoseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

std::expected<void, SocketError> Socket::set_write_timeout(std::chrono::nanoseconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

std::expected<std::size_t, SocketError> Socket::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

std::expected<void, SocketError> Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone away must give EPIPE, not end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, SocketError> Socket::shutdown_write() {
  if (::shutdown(fd_, SHUT_WR) != 0) return last_error();
  return {};
}

std::expected<Socket, SocketError> Socket::accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR) return last_error();
  }
}

std::expected<Socket, SocketError> listen_tcp(const SocketAddress& address, int backlog) {
  Socket s(::socket(address.is_ipv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) return last_error();
  const int one = 1;
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return last_error();
  if (::bind(s.fd(), address.native(), address.native_size()) != 0) return last_error();
  if (::listen(s.fd(), backlog) != 0) return last_error();
  return s;
}

std::expected<Socket, SocketError> connect_tcp(const SocketAddress& address) {
  Socket s(::socket(address.is_ipv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) return last_error();
  // A connect interrupted by a signal goes on in the background; wait for it by polling writability.
  if (::connect(s.fd(), address.native(), address.native_size()) != 0) {
    if (errno != EINTR) return last_error();
    for (;;) {
      pollfd pfd{s.fd(), POLLOUT, 0};
      const int r = ::poll(&pfd, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return last_error();
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
    if (err != 0) return std::unexpected(SocketError{err});
  }
  return s;
}

}  // namespace mrvd

#pragma once

// A thin owner of POSIX TCP sockets for the status API: listening, accepting,
// time-outs and whole-buffer sends. Every call retries on EINTR; sends never
// raise SIGPIPE. A Socket belongs to one thread at a time. On Windows the
// same over Winsock 2, which the first socket call starts.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mrvd {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// A failed socket call: the errno it left (WSAGetLastError on Windows).
// Renders the system's own text.
struct SocketError {
  int code = 0;

  // The call would have blocked (a non-blocking accept with nothing queued,
  // or a receive or send whose time-out ran out).
  [[nodiscard]] bool would_block() const;
  [[nodiscard]] std::string message() const;
};

// An IPv4 or IPv6 socket address: address and port.
class SocketAddress {
 public:
  [[nodiscard]] static SocketAddress ipv4(std::array<std::uint8_t, 4> octets, std::uint16_t port);
  [[nodiscard]] static SocketAddress ipv6(const std::array<std::uint8_t, 16>& octets, std::uint16_t port);
  // "a.b.c.d:port" or "[ipv6]:port" with a decimal port; nothing else (a
  // NUL anywhere included).
  [[nodiscard]] static std::optional<SocketAddress> parse(std::string_view text);
  // Absent for any family but AF_INET and AF_INET6.
  [[nodiscard]] static std::optional<SocketAddress> from_native(const sockaddr* address, socklen_t size);

  [[nodiscard]] bool is_ipv6() const;
  [[nodiscard]] std::uint16_t port() const;
  // IPv4 with first octet 127, or IPv6 exactly ::1 (an IPv4-mapped address is not loopback).
  [[nodiscard]] bool is_loopback() const;
  // "a.b.c.d:port", or "[ipv6]:port" as in [::1]:4068.
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] const sockaddr* native() const;
  [[nodiscard]] socklen_t native_size() const;

  friend bool operator==(const SocketAddress& a, const SocketAddress& b);

 private:
  sockaddr_storage storage_{};
  socklen_t size_ = 0;
};

// Move-only owner of one socket descriptor; the destructor closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] NativeSocket fd() const { return fd_; }
#ifdef _WIN32
  [[nodiscard]] bool is_open() const {
    return fd_ != kNoSocket;
  }
#else
  [[nodiscard]] bool is_open() const {
    return fd_ >= 0;
  }
#endif
  void close();

  [[nodiscard]] std::expected<SocketAddress, SocketError> local_address() const;
  [[nodiscard]] std::expected<void, SocketError> set_nonblocking(bool on);
  // The time-out of each later receive (or send). The kernel reads a zero
  // time-out as "wait forever", so anything below one microsecond, zero
  // included, is rounded up to one microsecond.
  [[nodiscard]] std::expected<void, SocketError> set_read_timeout(std::chrono::nanoseconds timeout);
  [[nodiscard]] std::expected<void, SocketError> set_write_timeout(std::chrono::nanoseconds timeout);

  // One receive of at most buffer.size() bytes; 0 means the peer closed its side.
  [[nodiscard]] std::expected<std::size_t, SocketError> receive(std::span<char> buffer);
  // Sends every byte or fails.
  [[nodiscard]] std::expected<void, SocketError> send_all(std::string_view bytes);
  [[nodiscard]] std::expected<void, SocketError> shutdown_write();
  // One accept; the new socket is close-on-exec and blocking by default.
  [[nodiscard]] std::expected<Socket, SocketError> accept();

 private:
  NativeSocket fd_ = kNoSocket;
};

// A TCP socket of the address's family, with SO_REUSEADDR (never SO_REUSEPORT,
// so a second miner cannot share the port), bound and listening. On Windows
// SO_EXCLUSIVEADDRUSE instead, since there SO_REUSEADDR would let another
// program take the port over.
[[nodiscard]] std::expected<Socket, SocketError> listen_tcp(const SocketAddress& address, int backlog);

// A blocking TCP connection to the address.
[[nodiscard]] std::expected<Socket, SocketError> connect_tcp(const SocketAddress& address);

}  // namespace mrvd

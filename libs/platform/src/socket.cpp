/*
 * Wraps TCP sockets on POSIX in a move-only owner of one descriptor and reports failures as errno
 * values. listen_tcp and connect_tcp set up a local Socket step by step, so an early return closes
 * it; accept yields further ones for incoming connections. Receiving, sending and accepting start
 * again after a signal, so EINTR does not reach their callers. A descriptor of -1 marks an object
 * that owns nothing, as after a move or a close.
 */
#include "mrvd/platform/socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace mrvd {

namespace {

// Must run before another call can change errno. In a return statement it does so before the local
// Socket's destructor closes the descriptor.
std::unexpected<SocketError> last_error() {
  return std::unexpected(SocketError{errno});
}

std::expected<void, SocketError> set_timeout(int fd, int option, std::chrono::nanoseconds timeout) {
  auto micros = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
  // A zero timeval would switch the timeout off, so zero and negative values become 1 microsecond.
  // A timeout of 1.5 s gives tv_sec 1 and tv_usec 500000.
  if (micros < 1) micros = 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_error();
  return {};
}

}  // namespace

// An expired read or write timeout gives these codes too, not just a non-blocking socket.
bool SocketError::would_block() const {
  return code == EAGAIN || code == EWOULDBLOCK;
}

std::string SocketError::message() const {
  return std::system_category().message(code);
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

// After binding to port 0, this gives the port the kernel chose.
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

// A result of zero means that the peer has finished sending, or that the buffer was empty.
std::expected<std::size_t, SocketError> Socket::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// One send may take just part of the bytes, so the loop goes on with the rest. On an error some
// may have been sent already, and the caller is not told how many.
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
  // Has to come before bind: it lets a restarted server take a port that still has old connections
  // in TIME_WAIT.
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
    // Writability only says that the attempt has ended; SO_ERROR says how, with 0 for success.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
    if (err != 0) return std::unexpected(SocketError{err});
  }
  return s;
}

}  // namespace mrvd

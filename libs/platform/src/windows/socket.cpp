/*
 * Wraps Winsock TCP sockets in a move-only owner and reports failures as SocketError values
 * holding the Winsock code. Listening and connecting both create their socket through open_tcp,
 * which starts Winsock first, and return it once set up. On an early return the local Socket
 * closes itself. Time-outs and blocking mode are set per socket by two shared helpers.
 */
#include "mrvd/platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <utility>

#include "mrvd/platform/windows_text.hpp"
#include "winsock.hpp"

namespace mrvd {

namespace {

// Call this directly after the failing call, before another Winsock call can replace the code. In
// a return statement the error is built before local sockets are destroyed, so their closing does
// not disturb it.
std::unexpected<SocketError> last_error() {
  return std::unexpected(SocketError{WSAGetLastError()});
}

// Windows takes time-outs in whole milliseconds, and 0 means "wait forever".
std::expected<void, SocketError> set_timeout(NativeSocket s, int option, std::chrono::nanoseconds timeout) {
  // Rounding up keeps a short time-out from becoming 0: 1.5 ms turns into 2 and 1 ns into 1. Zero
  // and negative values also become 1 ms, and the upper cap is 0x7fffffff ms, about 24.8 days.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  if (millis < 1) millis = 1;
  const DWORD value = millis > 0x7fffffff ? DWORD{0x7fffffff} : static_cast<DWORD>(millis);
  if (::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return last_error();
  return {};
}

std::expected<void, SocketError> set_blocking_mode(NativeSocket s, bool nonblocking) {
  u_long mode = nonblocking ? 1 : 0;
  if (::ioctlsocket(s, FIONBIO, &mode) != 0) return last_error();
  return {};
}

// Never inherited by programs that the miner starts.
NativeSocket open_tcp(const SocketAddress& address) {
  start_winsock();
  return ::WSASocketW(address.is_ipv6() ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

void start_winsock() {
  // The static's initializer runs once even when several threads arrive together; the others wait
  // until it has finished.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

bool SocketError::would_block() const {
  // A receive or send whose time-out ran out fails with WSAETIMEDOUT on Windows.
  return code == WSAEWOULDBLOCK || code == WSAETIMEDOUT;
}

std::string SocketError::message() const {
  return windows_error_text(static_cast<std::uint32_t>(code));
}

Socket::~Socket() {
  close();
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, kNoSocket)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the very socket it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, kNoSocket);
  }
  return *this;
}

void Socket::close() {
  // The member is reset as the socket is closed, so a second close, or the destructor after it,
  // does nothing.
  if (fd_ != kNoSocket) ::closesocket(std::exchange(fd_, kNoSocket));
}

std::expected<SocketAddress, SocketError> Socket::local_address() const {
  sockaddr_storage storage{};
  int size = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return last_error();
  auto address = SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&storage), size);
  if (!address) return std::unexpected(SocketError{WSAEAFNOSUPPORT});
  return *address;
}

std::expected<void, SocketError> Socket::set_nonblocking(bool on) {
  return set_blocking_mode(fd_, on);
}

std::expected<void, SocketError> Socket::set_read_timeout(std::chrono::nanoseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

std::expected<void, SocketError> Socket::set_write_timeout(std::chrono::nanoseconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

std::expected<std::size_t, SocketError> Socket::receive(std::span<char> buffer) {
  // recv takes an int length, so a larger span is filled only in part. For a non-empty buffer, a
  // result of 0 means that the peer has closed its sending side.
  const int size = buffer.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(buffer.size());
  const int n = ::recv(fd_, buffer.data(), size, 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

std::expected<void, SocketError> Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int size = bytes.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes.size());
    // send may accept fewer bytes than offered, so the loop drops what was taken and sends the
    // rest. After an error, bytes from earlier rounds have already been handed over, and the
    // caller is not told how many.
    const int n = ::send(fd_, bytes.data(), size, 0);
    if (n == SOCKET_ERROR) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, SocketError> Socket::shutdown_write() {
  // Ends only the sending direction; the socket stays open and can still receive.
  if (::shutdown(fd_, SD_SEND) != 0) return last_error();
  return {};
}

std::expected<Socket, SocketError> Socket::accept() {
  Socket s(::accept(fd_, nullptr, nullptr));
  if (!s.is_open()) return last_error();
  // An accepted socket takes the listener's non-blocking mode on Windows;
  // the contract is a blocking one, as on Linux.
  if (auto blocking = set_blocking_mode(s.fd(), false); !blocking) return std::unexpected(blocking.error());
  return s;
}

std::expected<Socket, SocketError> listen_tcp(const SocketAddress& address, int backlog) {
  Socket s(open_tcp(address));
  if (!s.is_open()) return last_error();
  const BOOL one = TRUE;
  // This has to be set before bind. It keeps another socket from binding the same address and
  // port, even with SO_REUSEADDR.
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                   sizeof one) != 0)
    return last_error();
  if (::bind(s.fd(), address.native(), address.native_size()) != 0) return last_error();
  if (::listen(s.fd(), backlog) != 0) return last_error();
  return s;
}

std::expected<Socket, SocketError> connect_tcp(const SocketAddress& address) {
  Socket s(open_tcp(address));
  if (!s.is_open()) return last_error();
  // The new socket is still in blocking mode, so this waits until the connection is made or fails.
  if (::connect(s.fd(), address.native(), address.native_size()) != 0) return last_error();
  return s;
}

}  // namespace mrvd

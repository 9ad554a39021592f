/*
 * Holds an IPv4 or IPv6 address with its port in the form the socket calls take, and converts it
 * from and to text. parse and from_native pick the family and refuse what does not fit; from then
 * on the family field in storage_ decides which layout the other methods read. Port and address
 * are kept in network byte order, and the port is swapped on the way in and out. The text form is
 * address:port, with brackets around an IPv6 address.
 */
#include "mrvd/platform/socket.hpp"

#ifdef _WIN32
#include "windows/winsock.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <charconv>
#include <cstring>
#include <string>

namespace mrvd {

namespace {

// from_chars takes no sign or space for an unsigned value, and the end check refuses trailing text
// as in 80x. Five digits are enough for 65535; 65536 fails the range check.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

SocketAddress SocketAddress::ipv4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
  SocketAddress a;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  // The octets are already in network order, so they are copied unswapped.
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
    // For [::1]:443, close is 4, so the host is the 3 characters from position 1 and the port
    // starts at 6.
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    const std::string host(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    std::array<std::uint8_t, 16> octets{};
#ifdef _WIN32
    start_winsock();
#endif
    if (!port || ::inet_pton(AF_INET6, host.c_str(), octets.data()) != 1) return std::nullopt;
    return ipv6(octets, *port);
  }
  // A bare ::1:80 is split at its last colon too, but inet_pton then refuses ::1 as an IPv4
  // address. Host names fail there as well, since nothing is looked up.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const auto port = parse_port(text.substr(colon + 1));
  std::array<std::uint8_t, 4> octets{};
#ifdef _WIN32
  start_winsock();
#endif
  if (!port || ::inet_pton(AF_INET, host.c_str(), octets.data()) != 1) return std::nullopt;
  return ipv4(octets, *port);
}

// The size checks keep memcpy from reading past a short address. The pointer must not be null.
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
  // In network order the first octet comes first in memory, so the whole 127 block counts as
  // loopback.
  return reinterpret_cast<const std::uint8_t*>(&addr)[0] == 127;
}

std::string SocketAddress::to_string() const {
#ifdef _WIN32
  start_winsock();
#endif
  char host[INET6_ADDRSTRLEN] = {};
  if (is_ipv6()) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(port());
}

// The pointer leads into this object and must not outlive it; native_size gives the length that
// goes with it.
const sockaddr* SocketAddress::native() const {
  return reinterpret_cast<const sockaddr*>(&storage_);
}

socklen_t SocketAddress::native_size() const {
  return size_;
}

// Compares family, port and address bytes rather than the whole storage, so an IPv6 flow label or
// scope id makes no difference.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
  if (a.is_ipv6() != b.is_ipv6() || a.port() != b.port()) return false;
  if (a.is_ipv6()) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage_)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b.storage_)->sin6_addr, 16) == 0;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&a.storage_)->sin_addr,
                     &reinterpret_cast<const sockaddr_in*>(&b.storage_)->sin_addr, 4) == 0;
}

}  // namespace mrvd

#include "mrvd/app/solo_settings.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <fmt/format.h>

#include <cstring>

#include "mrvd/app/arg_parser.hpp"
#include "mrvd/app/console.hpp"
#include "mrvd/app/file_config.hpp"
#include "mrvd/app/file_text.hpp"
#include "mrvd/app/text.hpp"
#include "mrvd/common/text.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/platform/files.hpp"
#include "mrvd/platform/paths.hpp"

namespace mrvd {
namespace {

constexpr std::size_t kMinTokenChars = 16;
constexpr std::size_t kMinTokenDistinct = 8;
// A node's cookie is one short line; anything this long is not one.
constexpr std::size_t kMaxCookieBytes = 64 * 1024;

// Judged on the parsed address, so "127.0.0.1.example" is a name, and remote.
bool is_local_host(std::string_view host) {
  if (equals_ignoring_ascii_case(host, "localhost")) return true;
  // inet_pton would read only up to a NUL and judge a shorter text.
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

struct UrlCheck {
  bool remote = false;
};

std::expected<UrlCheck, std::string> check_rpc_url(std::string_view url, bool allow_remote) {
  const std::string_view t = trim_white_space(url);
  const std::string shown = redact_url_password(t);
  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos) {
    return std::unexpected(fmt::format("RPC URL `{}` should look like http://127.0.0.1:39332/", shown));
  }
  if (!equals_ignoring_ascii_case(t.substr(0, sep), "http")) {
    return std::unexpected(fmt::format(
        "RPC URL `{}`: only http:// is supported (for a node elsewhere, use an SSH tunnel; see --help)",
        shown));
  }
  const std::string_view rest = t.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    host = authority.substr(
        1, authority.find(']') == std::string_view::npos ? std::string_view::npos : authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::unexpected(fmt::format("RPC URL `{}` names no host", shown));
  const bool remote = !is_local_host(host);
  if (remote && !allow_remote) {
    return std::unexpected(
        fmt::format("the node's RPC at {} is on another computer, and its token and work would cross the "
                    "network unencrypted; "
                    "use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you mean it",
                    host));
  }
  return UrlCheck{remote};
}

template <typename T>
std::optional<T> first_of(std::optional<T> a, std::optional<T> b) {
  return a ? a : b;
}

}  // namespace

std::expected<SoloSettings, std::string> merge_solo_settings(SoloArgs args,
                                                             const std::vector<std::string>& raw_args) {
  SoloSettings s;

  // 1. Settings file.
  FileConfig file;
  if (args.config) {
    auto loaded = load_file_config(*args.config);
    if (!loaded) return std::unexpected(loaded.error().message());
    file = std::move(*loaded);
  } else {
    if (path_exists("mrvd-miner.toml")) {
      auto loaded = load_file_config("mrvd-miner.toml");
      if (!loaded) return std::unexpected(loaded.error().message());
      file = std::move(*loaded);
    }
  }

  // 2. A token typed on the command line is visible to every local user.
  for (const auto& a : raw_args) {
    if (a == "--api-token" || a.starts_with("--api-token=")) {
      print_err(
          "warning: --api-token is visible to other programs in the process list; prefer MRVD_API_TOKEN or "
          "api_token in the config file\n");
      break;
    }
  }

  // 3. Network, exactly as given.
  const std::string network_text = first_of(args.network, file.network).value_or("regtest");
  const auto network = parse_network_name(network_text);
  if (!network) {
    return std::unexpected(
        fmt::format("unknown network `{}` (use mainnet, testnet, or regtest)", network_text));
  }
  s.network = *network;
  const NetworkParams& params = network_params(*network);

  // 4. Payout address.
  const auto address = keep_if_not_blank(first_of(args.address, file.address));
  if (!address)
    return std::unexpected(
        std::string("a payout address is required (--address, MRVD_ADDRESS, or the config file)"));
  const std::string address_text = trim_to_owned(*address);
  auto payout = decode_address(address_text, params.address_prefix);
  if (!payout)
    return std::unexpected(fmt::format("payout address `{}`: {}", address_text, payout.error().message()));
  s.payout_key = *payout;

  // 5. Node RPC URL.
  s.rpc_url =
      first_of(args.rpc_url, file.rpc_url).value_or(fmt::format("http://127.0.0.1:{}/", params.rpc_port));
  auto url = check_rpc_url(s.rpc_url, args.rpc_allow_remote || file.rpc_allow_remote.value_or(false));
  if (!url) return std::unexpected(url.error());
  s.remote_node = url->remote;

  // 6. Node RPC token: given, else the node's cookie file.
  if (auto token = first_of(args.rpc_token, file.rpc_token)) {
    s.rpc_token = trim_to_owned(*token);
  } else {
    std::optional<std::filesystem::path> dir = first_of(args.datadir, file.datadir);
    if (!dir) dir = default_node_datadir(network_name(*network));
    if (!dir) {
      return std::unexpected(
          std::string("no home or application data folder for this account; pass --rpc-token or --datadir"));
    }
    const auto cookie = *dir / ".cookie";
    auto text = read_text_file(cookie, kMaxCookieBytes);
    if (!text) {
      return std::unexpected(fmt::format(
          "cannot read the node's RPC token from {} ({}). Is the node running? Otherwise pass --rpc-token or "
          "--datadir.",
          path_to_utf8(cookie), text.error()));
    }
    s.rpc_token = trim_to_owned(*text);
  }

  // 7. Threads. The file's text is checked even when a flag overrides it.
  std::optional<ThreadsSetting> file_threads;
  if (file.threads) {
    if (const auto* n = std::get_if<std::uint64_t>(&file.threads->value)) {
      file_threads = ThreadsSetting::of_count(*n);
    } else {
      auto parsed = parse_threads_setting(std::get<std::string>(file.threads->value));
      if (!parsed)
        return std::unexpected(fmt::format("threads in the config file: {}", parsed.error().message()));
      file_threads = *parsed;
    }
  }
  const auto threads_setting = first_of(args.threads, file_threads);
  const std::uint64_t threads =
      threads_setting ? resolve_thread_count(*threads_setting) : default_thread_count();
  const std::uint64_t max_threads = 2 * hardware_thread_count();
  if (threads == 0 || threads > max_threads) {
    return std::unexpected(fmt::format("threads must be between 1 and {} on this machine", max_threads));
  }
  s.threads = threads;

  // 8. Maximum temperature; NaN fails both comparisons.
  const float max_temperature = first_of(args.max_temperature, file.max_temperature).value_or(85.0f);
  if (!(max_temperature >= 30.0f && max_temperature <= 110.0f)) {
    return std::unexpected(std::string("max temperature must be between 30 and 110 degrees Celsius"));
  }
  s.max_temperature = max_temperature;

  // 9. Status API.
  const bool api_allow_remote = args.api_allow_remote || file.api_allow_remote.value_or(false);
  const auto api_token = keep_if_not_blank(first_of(args.api_token, file.api_token));
  const auto api_address = first_of(args.api, file.api);
  if (!api_address) {
    if (api_token) return std::unexpected(std::string("api_token is set but the API is off; set --api too"));
  } else {
    const std::string address_trimmed = trim_to_owned(*api_address);
    const auto socket = SocketAddress::parse(address_trimmed);
    if (!socket) {
      return std::unexpected(
          fmt::format("API address `{}` is not an address like 127.0.0.1:4068", address_trimmed));
    }
    if (!socket->is_loopback() && !api_allow_remote) {
      return std::unexpected(
          fmt::format("the API would be reachable from other computers on {}; use 127.0.0.1, or add "
                      "--api-allow-remote if you "
                      "mean it",
                      socket->to_string()));
    }
    ApiSettings api{std::nullopt, *socket};
    if (api_token) {
      const std::string token = trim_to_owned(*api_token);
      if (count_chars(token) < kMinTokenChars) {
        return std::unexpected(fmt::format("the API token must be at least {} characters", kMinTokenChars));
      }
      if (count_distinct_chars(token) < kMinTokenDistinct) {
        return std::unexpected(
            fmt::format("the API token must use at least {} different characters; a random one is best",
                        kMinTokenDistinct));
      }
      api.token = token;
    }
    s.api = std::move(api);
  }

  // 10. Flags and format.
  s.large_pages = !args.no_large_pages && file.large_pages.value_or(true);
  s.pause_on_battery = !args.no_battery_pause && file.pause_on_battery.value_or(true);
  s.log_format = first_of(args.log_format, file.log_format).value_or(LogFormat::Text);

  // 11.
  if (s.remote_node) {
    print_err(
        fmt::format("warning: the node's RPC at {} is on another computer: its token and the work it sends "
                    "cross the network "
                    "unencrypted (an SSH tunnel to 127.0.0.1 avoids that; see --help)\n",
                    redact_url_password(s.rpc_url)));
  }
  return s;
}

}  // namespace mrvd

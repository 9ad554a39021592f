#include "mrvd/app/solo_settings.hpp"

#include <fmt/format.h>

#include <filesystem>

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

// Read from the working folder when no settings file is named.
constexpr const char* kDefaultSettingsFile = "mrvd-miner.toml";
constexpr const char* kDefaultNetwork = "regtest";
constexpr float kDefaultMaxTemperature = 85.0f;
constexpr float kLowestMaxTemperature = 30.0f;
constexpr float kHighestMaxTemperature = 110.0f;
// Both token limits apply: sixteen characters made of only "a" and "b" are long enough but have
// too few different ones.
constexpr std::size_t kMinTokenChars = 16;
constexpr std::size_t kMinTokenDistinct = 8;
// A node's cookie is one short line; anything this long is not one.
constexpr std::size_t kMaxCookieBytes = 64 * 1024;

// TOML's \u0000 can put a NUL into a text, and the HTTP client and the file
// system end a text there: what they got would not be what was checked.
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

template <typename T>
std::optional<T> first_of(std::optional<T> a, std::optional<T> b) {
  // Only presence counts: a value in the first place wins even if it is blank or will be refused
  // later, and the second is then not used.
  return a ? a : b;
}

std::expected<FileConfig, std::string> load_settings_file(const std::optional<std::filesystem::path>& named) {
  // Without a named file, the default one counts only when it can be looked at.
  if (!named && !path_exists(kDefaultSettingsFile)) return FileConfig{};
  // A file the user named is loaded without the existence test, so a problem with it is reported
  // and not passed over in favour of defaults.
  auto loaded = load_file_config(named ? *named : std::filesystem::path(kDefaultSettingsFile));
  if (!loaded) return std::unexpected(loaded.error().message());
  return std::move(*loaded);
}

// A token typed on the command line is visible to every local user.
void warn_if_api_token_visible(const std::vector<std::string>& raw_args) {
  for (const auto& a : raw_args) {
    // Covers both spellings, the token as the next argument and after an equals sign. A token from
    // the environment or the file is not among these arguments and gives no warning.
    if (a == "--api-token" || a.starts_with("--api-token=")) {
      print_err(
          "warning: --api-token is visible to other programs in the process list; prefer MRVD_API_TOKEN or "
          "api_token in the config file\n");
      // One warning is enough, however often the flag was given.
      return;
    }
  }
}

// Judged on the parsed address, so "127.0.0.1.example" is a name, and remote.
bool is_local_host(std::string_view host) {
  // The one name accepted as local. Other names are not looked up, so one that leads to this
  // machine still counts as remote.
  if (equals_ignoring_ascii_case(host, "localhost")) return true;
  // Only the address is judged; any port makes it a socket address.
  const std::string text(host);
  auto address = SocketAddress::parse(text + ":0");
  // An IPv6 address needs brackets before a port, so "::1" is tried again as "[::1]:0".
  if (!address) address = SocketAddress::parse("[" + text + "]:0");
  return address && address->is_loopback();
}

// The host of an http URL's authority, user information and port left out;
// empty when it names none.
std::string_view url_host(std::string_view after_scheme) {
  // For "user:pw@[::1]:39332/x" the authority is "user:pw@[::1]:39332", and the steps below reduce
  // it to "::1". When none of the three characters occurs, the whole text is the authority.
  std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // Brackets are handled before the port is cut off, because an IPv6 address has colons of its
  // own.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// True when the node is on another computer (and that is allowed).
std::expected<bool, std::string> check_rpc_url(std::string_view url, bool allow_remote) {
  const std::string_view t = trim_white_space(url);
  const std::string shown = redact_url_password(t);
  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos || holds_nul(t)) {
    return std::unexpected(fmt::format("RPC URL `{}` should look like http://127.0.0.1:39332/", shown));
  }
  if (!equals_ignoring_ascii_case(t.substr(0, sep), "http")) {
    return std::unexpected(fmt::format(
        "RPC URL `{}`: only http:// is supported (for a node elsewhere, use an SSH tunnel; see --help)",
        shown));
  }
  const std::string_view host = url_host(t.substr(sep + 3));
  if (host.empty()) return std::unexpected(fmt::format("RPC URL `{}` names no host", shown));
  const bool remote = !is_local_host(host);
  if (remote && !allow_remote) {
    return std::unexpected(
        fmt::format("the node's RPC at {} is on another computer, and its token and work would cross the "
                    "network unencrypted; "
                    "use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you mean it",
                    host));
  }
  return remote;
}

// Each step merges one setting (flag or environment, then file, then
// default) into the result, or fails with the text the user sees.
using MergeStep = std::expected<void, std::string> (*)(const SoloArgs&, const FileConfig&, SoloSettings&);

// Exactly as given: case and spaces matter.
std::expected<void, std::string> merge_network(const SoloArgs& args, const FileConfig& file,
                                               SoloSettings& s) {
  // The default replaces a missing value only; a blank one is looked up as it stands.
  const std::string text = first_of(args.network, file.network).value_or(kDefaultNetwork);
  const auto network = parse_network_name(text);
  if (!network) {
    return std::unexpected(fmt::format("unknown network `{}` (use mainnet, testnet, or regtest)", text));
  }
  s.network = *network;
  return {};
}

std::expected<void, std::string> merge_payout_address(const SoloArgs& args, const FileConfig& file,
                                                      SoloSettings& s) {
  // The blank test follows the choice between the two sources, so a blank flag hides the file's
  // address and leads to the error below.
  const auto address = keep_if_not_blank(first_of(args.address, file.address));
  if (!address)
    return std::unexpected(
        std::string("a payout address is required (--address, MRVD_ADDRESS, or the config file)"));
  const std::string text = trim_to_owned(*address);
  // The prefix comes from the chosen network, so merge_network must have run before this.
  auto payout = decode_address(text, network_params(s.network).address_prefix);
  if (!payout) return std::unexpected(fmt::format("payout address `{}`: {}", text, payout.error().message()));
  s.payout_key = *payout;
  return {};
}

std::expected<void, std::string> merge_rpc_url(const SoloArgs& args, const FileConfig& file,
                                               SoloSettings& s) {
  // The default port belongs to the chosen network. The text is stored as given, and run_solo
  // trims it again before the client gets it, matching what check_rpc_url judges.
  s.rpc_url = first_of(args.rpc_url, file.rpc_url)
                  .value_or(fmt::format("http://127.0.0.1:{}/", network_params(s.network).rpc_port));
  // Either source can allow a remote node; a false in the file does not cancel the flag.
  auto remote = check_rpc_url(s.rpc_url, args.rpc_allow_remote || file.rpc_allow_remote.value_or(false));
  if (!remote) return std::unexpected(std::move(remote.error()));
  s.remote_node = *remote;
  return {};
}

std::string cookie_not_read(const std::filesystem::path& cookie, std::string_view reason) {
  return fmt::format(
      "cannot read the node's RPC token from {} ({}). Is the node running? Otherwise pass --rpc-token or "
      "--datadir.",
      path_to_utf8(cookie), reason);
}

// Given, else the node's cookie file.
std::expected<void, std::string> merge_rpc_token(const SoloArgs& args, const FileConfig& file,
                                                 SoloSettings& s) {
  if (auto token = first_of(args.rpc_token, file.rpc_token)) {
    if (holds_nul(*token))
      return std::unexpected(std::string("the node's RPC token must not hold a NUL byte"));
    s.rpc_token = trim_to_owned(*token);
    return {};
  }
  std::optional<std::filesystem::path> dir = first_of(args.datadir, file.datadir);
  if (!dir) dir = default_node_datadir(network_name(s.network));
  if (!dir) {
    return std::unexpected(
        std::string("no home or application data folder for this account; pass --rpc-token or --datadir"));
  }
  const auto cookie = *dir / ".cookie";
  if (holds_nul(path_to_utf8(cookie)))
    return std::unexpected(cookie_not_read(cookie, "the path holds a NUL byte"));
  auto text = read_text_file(cookie, kMaxCookieBytes);
  if (!text) return std::unexpected(cookie_not_read(cookie, text.error()));
  if (holds_nul(*text)) return std::unexpected(cookie_not_read(cookie, "the file holds a NUL byte"));
  s.rpc_token = trim_to_owned(*text);
  return {};
}

// The file's text is checked even when a flag overrides it.
std::expected<void, std::string> merge_threads(const SoloArgs& args, const FileConfig& file,
                                               SoloSettings& s) {
  std::optional<ThreadsSetting> file_threads;
  if (file.threads) {
    // The file may hold a number or a text such as "cores"; both become a ThreadsSetting so that
    // the flag and the file can be compared alike.
    if (const auto* n = std::get_if<std::uint64_t>(&file.threads->value)) {
      file_threads = ThreadsSetting::of_count(*n);
    } else {
      auto parsed = parse_threads_setting(std::get<std::string>(file.threads->value));
      if (!parsed)
        return std::unexpected(fmt::format("threads in the config file: {}", parsed.error().message()));
      file_threads = *parsed;
    }
  }
  // A setting is resolved to a count only after the choice is made, so "cores" and plain numbers
  // pass the same range check.
  const auto setting = first_of(args.threads, file_threads);
  const std::uint64_t threads = setting ? resolve_thread_count(*setting) : default_thread_count();
  const std::uint64_t max_threads = 2 * hardware_thread_count();
  // Up to two threads per hardware thread are accepted: with 8 of them, 1 to 16 pass, and 0 and 17
  // are refused.
  if (threads == 0 || threads > max_threads) {
    return std::unexpected(fmt::format("threads must be between 1 and {} on this machine", max_threads));
  }
  s.threads = threads;
  return {};
}

// NaN fails both comparisons.
std::expected<void, std::string> merge_max_temperature(const SoloArgs& args, const FileConfig& file,
                                                       SoloSettings& s) {
  const float max_temperature =
      first_of(args.max_temperature, file.max_temperature).value_or(kDefaultMaxTemperature);
  // The limits themselves are allowed. The test is a negated "inside the range"; rewritten as
  // "below or above" it would let NaN through.
  if (!(max_temperature >= kLowestMaxTemperature && max_temperature <= kHighestMaxTemperature)) {
    return std::unexpected(fmt::format("max temperature must be between {} and {} degrees Celsius",
                                       kLowestMaxTemperature, kHighestMaxTemperature));
  }
  s.max_temperature = max_temperature;
  return {};
}

std::expected<std::string, std::string> check_api_token(std::string_view given) {
  if (holds_nul(given)) return std::unexpected(std::string("the API token must not hold a NUL byte"));
  std::string token = trim_to_owned(given);
  if (count_chars(token) < kMinTokenChars) {
    return std::unexpected(fmt::format("the API token must be at least {} characters", kMinTokenChars));
  }
  if (count_distinct_chars(token) < kMinTokenDistinct) {
    return std::unexpected(fmt::format(
        "the API token must use at least {} different characters; a random one is best", kMinTokenDistinct));
  }
  return token;
}

// The status API: off without an address; a blank token counts as none.
std::expected<void, std::string> merge_api(const SoloArgs& args, const FileConfig& file, SoloSettings& s) {
  const bool allow_remote = args.api_allow_remote || file.api_allow_remote.value_or(false);
  // As with the address, a blank flag hides the file's token and then counts as none.
  const auto token = keep_if_not_blank(first_of(args.api_token, file.api_token));
  const auto address = first_of(args.api, file.api);
  if (!address) {
    // A token without an address is an error, so a user who expects the API to run learns that it
    // is off.
    if (token) return std::unexpected(std::string("api_token is set but the API is off; set --api too"));
    return {};
  }
  const std::string address_text = trim_to_owned(*address);
  const auto socket = SocketAddress::parse(address_text);
  if (!socket) {
    return std::unexpected(
        fmt::format("API address `{}` is not an address like 127.0.0.1:4068", address_text));
  }
  // An address other computers can reach needs explicit permission, from the flag or the file.
  if (!socket->is_loopback() && !allow_remote) {
    return std::unexpected(
        fmt::format("the API would be reachable from other computers on {}; use 127.0.0.1, or add "
                    "--api-allow-remote if you "
                    "mean it",
                    socket->to_string()));
  }
  // The token stays unset when none was given; the API is then still configured.
  ApiSettings api{std::nullopt, *socket};
  if (token) {
    auto checked = check_api_token(*token);
    if (!checked) return std::unexpected(std::move(checked.error()));
    api.token = std::move(*checked);
  }
  // Stored last, so s.api is set only once both the address and the token have passed.
  s.api = std::move(api);
  return {};
}

std::expected<void, std::string> merge_flags_and_format(const SoloArgs& args, const FileConfig& file,
                                                        SoloSettings& s) {
  // The two flags can only switch a feature off. If the file says false, leaving the flag out does
  // not turn it back on; if neither says anything, it is on.
  s.large_pages = !args.no_large_pages && file.large_pages.value_or(true);
  s.pause_on_battery = !args.no_battery_pause && file.pause_on_battery.value_or(true);
  s.log_format = first_of(args.log_format, file.log_format).value_or(LogFormat::Text);
  return {};
}

void warn_if_remote_node(const SoloSettings& s) {
  // Set by merge_rpc_url, which lets a remote node through only when it was allowed.
  if (!s.remote_node) return;
  print_err(
      fmt::format("warning: the node's RPC at {} is on another computer: its token and the work it sends "
                  "cross the network "
                  "unencrypted (an SSH tunnel to 127.0.0.1 avoids that; see --help)\n",
                  redact_url_password(s.rpc_url)));
}

}  // namespace

std::expected<SoloSettings, std::string> merge_solo_settings(SoloArgs args,
                                                             const std::vector<std::string>& raw_args) {
  const auto file = load_settings_file(args.config);
  if (!file) return std::unexpected(file.error());
  // Comes before the steps, so the warning is shown even when one of them fails, but after
  // loading, so an unusable file is the only message.
  warn_if_api_token_visible(raw_args);

  // In this order: the payout address and the RPC defaults depend on the network.
  static constexpr MergeStep steps[] = {
      merge_network, merge_payout_address,  merge_rpc_url, merge_rpc_token,
      merge_threads, merge_max_temperature, merge_api,     merge_flags_and_format,
  };
  SoloSettings s;
  for (const MergeStep step : steps) {
    // A failed step drops the partly filled settings with it, so callers never see them.
    if (auto merged = step(args, *file, s); !merged) return std::unexpected(std::move(merged.error()));
  }
  // Shown only after every step has passed, so a failed merge does not also warn about the node.
  warn_if_remote_node(s);
  return s;
}

}  // namespace mrvd

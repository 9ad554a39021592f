#pragma once

// The status API's frame: binding the listener before mining starts, the one
// API thread with its accept loop, and stopping it before the engines stop.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mrvd/app/api_lanes.hpp"
#include "mrvd/app/log_format.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/platform/socket.hpp"

namespace mrvd {

inline constexpr int api_listen_backlog = 128;
inline constexpr std::chrono::milliseconds api_idle_poll{50};
inline constexpr std::chrono::milliseconds api_accept_error_pause{500};

// What the solo run hands over: the token (already trimmed and checked; absent
// when control is off) and the configured address.
struct ApiSettings {
  std::optional<std::string> token;
  SocketAddress address;
};

// The bound, non-blocking listening socket and the address read back from it
// (the real port when the configured one was 0). Owns the socket.
struct ApiListener {
  SocketAddress local_address;
  Socket socket;
};

// A listener paired with the settings it was bound from, ready to start.
struct ApiServer {
  ApiListener listener;
  ApiSettings settings;
};

// The fixed facts the API reports.
struct ApiInfo {
  std::string version;
  std::string network;                            // "mainnet", "testnet" or "regtest"
  std::chrono::steady_clock::time_point started;  // the solo run's start instant
};

// Everything the API thread owns. Releasing it closes the listening socket
// and drops the thread's hold on the engines.
struct ApiServerState {
  std::optional<std::string> token;
  SocketAddress local_address;
  ApiInfo info;
  std::shared_ptr<std::atomic<bool>> stop;
  Socket listener;
  std::shared_ptr<LaneControl> lanes;
};

// A failed bind_status_api; renders the text the solo run prints after "error: ".
struct ApiBindError {
  enum class Step { Open, Address, NonBlocking };
  Step step = Step::Open;
  SocketAddress configured;
  SocketError cause;

  [[nodiscard]] std::string message() const;
};

// The running API thread. Move-only; stop it with stop_status_api (dropping a
// handle that still runs stops it the same way).
class ApiHandle {
 public:
  ApiHandle(SocketAddress local_address, std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
  ApiHandle(ApiHandle&&) noexcept = default;
  ApiHandle& operator=(ApiHandle&&) = delete;
  ApiHandle(const ApiHandle&) = delete;
  ApiHandle& operator=(const ApiHandle&) = delete;
  ~ApiHandle();

  [[nodiscard]] const SocketAddress& local_address() const { return local_address_; }

 private:
  friend void stop_status_api(ApiHandle handle);
  void stop_and_join();

  SocketAddress local_address_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<std::thread> thread_;
};

// Opens a TCP listener on the configured address (backlog 128, SO_REUSEADDR),
// reads its local address back and makes it non-blocking. Nothing is left
// open on failure.
[[nodiscard]] std::expected<ApiListener, ApiBindError> bind_status_api(const SocketAddress& configured);

// Present only when both are; otherwise whichever was given is released.
[[nodiscard]] std::optional<ApiServer> new_api_server(std::optional<ApiListener> listener,
                                                      std::optional<ApiSettings> settings);

// Warns on standard error when the configured address is not loopback, starts
// the API thread over a LaneSet of the engines (gpu may be null) and, in text
// format, prints "status API on http://{}/summary" with the real address.
[[nodiscard]] ApiHandle start_status_api(ApiServer server, Network network, LogFormat format,
                                         std::chrono::steady_clock::time_point started,
                                         std::shared_ptr<MiningEngine> cpu,
                                         std::shared_ptr<MiningEngine> gpu);

// Starts the one API thread. The program stops with "error: failed to spawn
// thread" and exit code 2 when the system cannot create it.
[[nodiscard]] ApiHandle spawn_status_api_thread(ApiListener listener, ApiSettings settings,
                                                std::shared_ptr<LaneControl> lanes, ApiInfo info);

// The API thread's body: accepts and serves one connection at a time until
// the stop flag is set; idles in 50 ms polls.
void status_api_accept_loop(ApiServerState state);

// Sets the stop flag and joins the thread (within one idle poll when no
// client is being served). Afterwards the API holds no engine.
void stop_status_api(ApiHandle handle);

}  // namespace mrvd

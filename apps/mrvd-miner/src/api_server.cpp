/*
 * Runs the status API: it binds a listening socket, then serves it from a single thread, one
 * connection at a time. The accept loop polls a non-blocking listener and a stop flag shared with
 * ApiHandle, which sets the flag and then joins the thread. Binding is a separate step, so its
 * errors come back to the caller before a thread exists.
 */
#include "mrvd/app/api_server.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "mrvd/app/api_connection.hpp"
#include "mrvd/platform/spawn_failure.hpp"

namespace mrvd {

std::string ApiBindError::message() const {
  switch (step) {
    case Step::Open:
      return fmt::format("cannot open the status API on {}: {}", configured.to_string(), cause.message());
    case Step::Address:
      return fmt::format("the status API has no address: {}", cause.message());
    case Step::NonBlocking:
      return fmt::format("cannot set up the status API: {}", cause.message());
  }
  return {};
}

ApiHandle::ApiHandle(SocketAddress local_address, std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : local_address_(local_address), stop_(std::move(stop)), thread_(std::move(thread)) {}

ApiHandle::~ApiHandle() {
  stop_and_join();
}

// May run twice, from stop_status_api and again from the destructor, which then finds thread_
// empty. The flag must be set before the join, or the loop would not end. The join waits for the
// connection being served or the current sleep.
void ApiHandle::stop_and_join() {
  if (stop_) stop_->exchange(true);
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

std::expected<ApiListener, ApiBindError> bind_status_api(const SocketAddress& configured) {
  auto socket = listen_tcp(configured, api_listen_backlog);
  if (!socket) return std::unexpected(ApiBindError{ApiBindError::Step::Open, configured, socket.error()});
  // Asked of the socket because with a configured port of 0 the system picks the port.
  const auto local = socket->local_address();
  if (!local) return std::unexpected(ApiBindError{ApiBindError::Step::Address, configured, local.error()});
  // A blocking accept would keep the loop from seeing the stop flag until the next client came.
  if (auto r = socket->set_nonblocking(true); !r) {
    return std::unexpected(ApiBindError{ApiBindError::Step::NonBlocking, configured, r.error()});
  }
  return ApiListener{*local, std::move(*socket)};
}

std::optional<ApiServer> new_api_server(std::optional<ApiListener> listener,
                                        std::optional<ApiSettings> settings) {
  if (!listener || !settings) return std::nullopt;
  return ApiServer{std::move(*listener), std::move(*settings)};
}

ApiHandle spawn_status_api_thread(ApiListener listener, ApiSettings settings,
                                  std::shared_ptr<LaneControl> lanes, ApiInfo info) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const SocketAddress local = listener.local_address;
  ApiServerState state{std::move(settings.token),  local,           std::move(info), stop,
                       std::move(listener.socket), std::move(lanes)};
  std::thread thread;
  try {
    thread = std::thread([state = std::move(state)]() mutable {
      // A failure that escapes the loop ends the thread quietly; stopping then
      // joins it like any other.
      try {
        status_api_accept_loop(std::move(state));
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    exit_on_failed_thread_spawn();
  }
  return ApiHandle(local, std::move(stop), std::move(thread));
}

void status_api_accept_loop(ApiServerState state) {
  while (!state.stop->load()) {
    auto connection = state.listener.accept();
    if (connection) {
      // Some systems pass the listener's non-blocking mode on to accepted sockets, while requests
      // are read with blocking calls under a timeout.
      if (!connection->set_nonblocking(false)) continue;
      serve_api_connection(std::move(*connection), state, *state.lanes, state.info);
    } else if (connection.error().would_block()) {
      std::this_thread::sleep_for(api_idle_poll);
    } else {
      std::fputs(fmt::format("status API: {}\n", connection.error().message()).c_str(), stderr);
      // A lasting error, such as no free file descriptors, would otherwise spin and flood stderr.
      std::this_thread::sleep_for(api_accept_error_pause);
    }
  }
}

void stop_status_api(ApiHandle handle) {
  handle.stop_and_join();
}

}  // namespace mrvd

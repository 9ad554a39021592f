/*
 * Starts the status API for a miner: it warns on stderr when the configured address is not
 * loopback, joins the engines into one LaneSet and hands the bound listener to the serving thread.
 * The caller must keep the returned handle, whose destructor stops that thread.
 */
#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "mrvd/app/api_server.hpp"
#include "mrvd/app/version.hpp"

namespace mrvd {

ApiHandle start_status_api(ApiServer server, Network network, LogFormat format,
                           std::chrono::steady_clock::time_point started, std::shared_ptr<MiningEngine> cpu,
                           std::shared_ptr<MiningEngine> gpu) {
  if (!server.settings.address.is_loopback()) {
    std::fputs(fmt::format("warning: the status API on {} can be reached by other computers, and its traffic "
                           "(including any token) is not encrypted\n",
                           server.settings.address.to_string())
                   .c_str(),
               stderr);
  }
  ApiInfo info{std::string(program_version), std::string(network_name(network)), started};
  auto lanes = std::make_shared<LaneSet>(std::move(cpu), std::move(gpu));
  // Copied before the listener is moved away; this is the address really bound, not the configured
  // one.
  const SocketAddress local = server.listener.local_address;
  auto handle = spawn_status_api_thread(std::move(server.listener), std::move(server.settings),
                                        std::move(lanes), std::move(info));
  if (format == LogFormat::Text) {
    std::fputs(fmt::format("status API on http://{}/summary\n", local.to_string()).c_str(), stdout);
    // Makes the line appear at once even when stdout is a pipe and therefore fully buffered.
    std::fflush(stdout);
  }
  return handle;
}

}  // namespace mrvd

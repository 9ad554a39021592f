#include "mrvd/app/solo.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mrvd/app/api_server.hpp"
#include "mrvd/app/console.hpp"
#include "mrvd/app/solo_gpu.hpp"
#include "mrvd/app/solo_settings.hpp"
#include "mrvd/app/status_output.hpp"
#include "mrvd/app/stop_channel.hpp"
#include "mrvd/app/text.hpp"
#include "mrvd/app/version.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/miner/system_sensors.hpp"
#include "mrvd/platform/console_events.hpp"
#include "mrvd/platform/console_output.hpp"

namespace mrvd {
namespace {

constexpr std::size_t kMaxNodeTextChars = 200;
constexpr auto kStatusInterval = std::chrono::seconds(10);

// Stops an engine that run_solo holds alone; otherwise the last holder's
// release stops it.
void release_engine(std::shared_ptr<MiningEngine>& engine) {
  if (engine && engine.use_count() == 1) engine_stop_and_join(*engine);
  engine.reset();
}

}  // namespace

CommandOutcome run_solo(SoloArgs args, const std::vector<std::string>& raw_args) {
  return run_solo(std::move(args), raw_args, open_system_gpu_lane);
}

CommandOutcome run_solo(SoloArgs args, const std::vector<std::string>& raw_args,
                        const GpuLaneOpener& open_lane) {
  const std::optional<std::size_t> gpu = args.gpu;
  auto merged = merge_solo_settings(std::move(args), raw_args);
  if (!merged) return std::unexpected(merged.error());
  const SoloSettings& s = *merged;
  const std::string shown_url = redact_url_password(s.rpc_url);
  const std::string_view configured_network = network_name(s.network);

  // The node must answer and be on our network.
  // The client gets the very text the checks judged.
  std::shared_ptr<RpcClient> client =
      rpc_client_new(trim_to_owned(s.rpc_url), s.rpc_token, network_params(s.network).address_prefix);
  auto node_net = node_network(*client);
  if (!node_net) {
    print_err(fmt::format("cannot use the node at {}: {}\n", shown_url, node_net.error().message()));
    return std::uint8_t{3};
  }
  if (*node_net != configured_network) {
    print_err(fmt::format("the node at {} is on {}, but the miner is set to {}\n", shown_url,
                          sanitize_untrusted_text(*node_net, kMaxNodeTextChars), configured_network));
    return std::uint8_t{3};
  }

  // The engine's settings: the network's rules, then the user's; a GPU asked for is refused here.
  MinerSettings settings = miner_settings_for_network(s.network, s.payout_key);
  settings.threads = s.threads;
  settings.large_pages = s.large_pages;
  std::shared_ptr<GpuLane> lane;
  if (gpu) {
    settings.threads = cpu_threads_beside_gpu(settings.threads, hardware_thread_count());
    auto opened = open_lane(*gpu, solo_gpu_nonces_per_call);
    if (!opened) {
      print_err(gpu_open_error_line(*gpu, opened.error()));
      return std::uint8_t{2};
    }
    lane = std::move(*opened);
  }
  settings.pause_on_battery = s.pause_on_battery;
  settings.max_temperature = s.max_temperature;

  // The banner, in text output only, with the configured thread count even
  // beside a GPU lane.
  if (s.log_format == LogFormat::Text) {
    print_out(fmt::format("mrvd-miner {} | {} | solo on {} | {} threads | 0% miner fee\n", program_version,
                          configured_network, shown_url, s.threads));
  }

  // The API's port is held from now on, before any mining starts.
  std::optional<ApiListener> listener;
  if (s.api) {
    auto bound = bind_status_api(s.api->address);
    if (!bound) {
      print_err(fmt::format("error: {}\n", bound.error().message()));
      return std::uint8_t{2};
    }
    listener = std::move(*bound);
  }

  // Stop channel and console events. The receiver is declared first so
  // that it is dropped last.
  StopChannel channel;
  std::unique_ptr<StopChannel::Receiver> receiver = channel.take_receiver();
  auto events = std::make_shared<std::atomic<std::size_t>>(0);
  auto watcher = watch_console_events([sender = channel.sender(), events] {
    if (events->fetch_add(1) != 0) {
      restore_console_output();
      std::_Exit(130);
    }
    sender.send();
  });
  if (!watcher) {
    if (watcher.error().kind == ConsoleEventError::Kind::ThreadSpawn) {
      return std::unexpected(watcher.error().what);
    }
    return std::unexpected(fmt::format("cannot watch for Ctrl-C: {}", watcher.error().message()));
  }

  // Start the processor engine on the node's work and this machine's sensors.
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<WorkSource> source = client;
  std::shared_ptr<HostSensors> sensors = system_sensors_new();
  std::shared_ptr<MiningEngine> gpu_engine;
  if (lane) {
    gpu_engine = start_gpu_lane(s.max_temperature, s.log_format, source, sensors, settings, std::move(lane));
  }
  auto cpu = std::make_shared<MiningEngine>(start_cpu_engine(source, sensors, settings));

  // Serve the status API on the port held above.
  std::optional<ApiHandle> api;
  if (auto server = new_api_server(std::move(listener), s.api)) {
    api.emplace(start_status_api(std::move(*server), s.network, s.log_format, started, cpu, gpu_engine));
    // Its address line must reach a pipe reader now, not with the next status line.
    std::fflush(stdout);
  }

  // A status line every interval until a stop is asked for.
  while (receiver->receive_for(kStatusInterval) == StopChannel::Received::Timeout) {
    print_lane_status(engine_status(*cpu), s.log_format);
    if (gpu_engine) print_lane_status(engine_status(*gpu_engine), s.log_format);
  }

  // Shutdown: API, GPU engine, final snapshot, processor engine.
  if (api) {
    stop_status_api(std::move(*api));
    api.reset();
  }
  // The GPU lane's blocks show in its status lines and the API, never in the
  // final line, which reports the processor lane alone.
  release_engine(gpu_engine);
  const EngineStatus last = engine_status(*cpu);
  release_engine(cpu);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  print_stopped_summary(last, static_cast<std::uint64_t>(seconds.count()), s.log_format);
  return std::uint8_t{0};
}

}  // namespace mrvd

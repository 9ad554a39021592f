/*
 * Writes a starter settings file to a new path and tells the user what to do next, or returns an
 * error without replacing anything already there.
 */
#include <fmt/format.h>

#include "mrvd/app/console.hpp"
#include "mrvd/app/settings_template.hpp"
#include "mrvd/app/subcommands.hpp"
#include "mrvd/platform/files.hpp"
#include "mrvd/platform/paths.hpp"

namespace mrvd {

CommandOutcome run_init(const InitArgs& args) {
  const std::string shown = path_to_utf8(args.path);
  if (entry_exists(args.path))
    return std::unexpected(fmt::format("{} already exists; not overwriting it", shown));
  // These values repeat the defaults merge_solo_settings uses when no file sets them (regtest,
  // pause on battery, 85 degrees), so a default changed there has to be changed here too.
  const std::string text =
      render_settings_template(InitTemplate{std::nullopt, "regtest", std::nullopt, true, 85.0f});
  // Created only if new: a file that appears after the check above is still never overwritten.
  if (auto created = create_new_file(args.path, text); !created) {
    if (created.error().exists)
      return std::unexpected(fmt::format("{} already exists; not overwriting it", shown));
    return std::unexpected(fmt::format("cannot write {}: {}", shown, created.error().text));
  }
  print_out(fmt::format("wrote {}. Set `address`, then run: mrvd-miner solo\n", shown));
  return std::uint8_t{0};
}

}  // namespace mrvd

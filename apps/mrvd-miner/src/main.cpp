#include <fmt/format.h>

#include <string>
#include <vector>

#include "mrvd/app/cli.hpp"
#include "mrvd/app/console.hpp"
#include "mrvd/app/out_of_memory.hpp"
#include "mrvd/app/solo.hpp"
#include "mrvd/app/subcommands.hpp"
#include "mrvd/platform/console_output.hpp"

namespace {

int run_program(int argc, char** argv) {
  const std::vector<std::string> args = mrvd::program_arguments(argc, argv);

  const mrvd::ParseStyle style{mrvd::stderr_takes_colour()};
  mrvd::CommandOutcome outcome;
  {
    const mrvd::CommandDef command = mrvd::cli_command();
    auto cli = mrvd::parse_cli(command, args, style);
    // A parse that ends the program brings its own text for both streams and its own exit code.
    if (!cli) {
      mrvd::print_out(cli.error().out);
      mrvd::print_err(cli.error().err);
      return cli.error().exit_code;
    }
    mrvd::CliCommand chosen = std::move(cli->command);
    // Solo takes its arguments by value, so they are moved, and it also needs the raw arguments to
    // see what was typed.
    if (auto* solo = std::get_if<mrvd::SoloArgs>(&chosen)) {
      outcome = mrvd::run_solo(std::move(*solo), args);
    } else if (const auto* bench = std::get_if<mrvd::BenchArgs>(&chosen)) {
      outcome = mrvd::run_bench(*bench);
    } else if (std::holds_alternative<mrvd::GpusArgs>(chosen)) {
      outcome = mrvd::run_gpus();
    } else {
      outcome = mrvd::run_init(std::get<mrvd::InitArgs>(chosen));
    }
  }
  if (!outcome) {
    mrvd::print_err(fmt::format("error: {}\n", outcome.error()));
    return 2;
  }
  return *outcome;
}

}  // namespace

int main(int argc, char** argv) {
  mrvd::prepare_console_output();
  const int code = mrvd::exit_code_catching_out_of_memory([argc, argv] { return run_program(argc, argv); });
  mrvd::restore_console_output();
  return code;
}

#include "main/app.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_store.hpp"
#include "main/cli.hpp"
#include "main/jobs.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"
#include "updater/update_installer.hpp"

namespace pos {
namespace {

/// Start-up and the one job: the store is built before the command line is read.
int command_body(std::span<const std::string_view> words) {
  // The self-updater's state exists before anything else, so that an update notice can
  // be handled at any point of the run; creating it loads and starts nothing.
  const std::shared_ptr<UpdateContext> update_context = create_update_context();
  StoreState store = build_demo_store();

  auto parsed = parse_cli(words);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    if (exit->to_stderr) {
      platform::write_stderr(exit->text);
    } else {
      platform::write_stdout(exit->text);
    }
    return exit->exit_code;
  }

  std::string out;
  out.reserve(4096);
  const JobOutcome outcome = dispatch(store, std::get<Cli>(std::move(parsed)), out);
  platform::write_stdout(out);
  return finish_job(outcome);
}

}  // namespace

int finish_job(const JobOutcome& outcome) {
  switch (outcome.kind) {
    case JobOutcome::Kind::Completed:
      return 0;
    case JobOutcome::Kind::Failed:
      platform::write_stderr("Error: " + outcome.message + "\n");
      return 1;
    case JobOutcome::Kind::CheckFailed:
      platform::write_stderr(outcome.message + "\n");
      return 101;
  }
  return 101;
}

int run(int argc, char** argv) {
  platform::prepare_console();
  const std::vector<std::string> arguments = platform::command_line_words(argc, argv);
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  return platform::finish_output(runtime::block_on([&] { return command_body(words); }));
}

}  // namespace pos

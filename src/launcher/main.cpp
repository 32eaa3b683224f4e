// The Linux program's entry: meets the other copies before anything heavy is loaded. A later copy
// hands its working folder and command line to the running one and ends with status 0, linked
// with none of the window and engine libraries, so that it ends almost as soon as it starts. The
// first copy keeps the rendezvous's lock and socket open and execs the full program beside this
// file with the same arguments; exec keeps the process id, and the program takes over the claim
// (see single_instance/rendezvous.h, INHERITED_CLAIM).
//
// KESTOL_FULL_PROGRAM is the full program's file name, fixed at build time.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "config/config.h"
#include "log/log.h"
#include "single_instance/rendezvous.h"
#include "system/system.h"

namespace {

using namespace kestol;
using namespace kestol::single_instance;

constexpr std::string_view START_FAILED = "케스톨 데스크톱을 띄우지 못했다";

// The claim to hand to the full program, or nothing when this copy could not meet the others:
// the program then meets them itself and writes the records of what went wrong, as it does when
// started directly. A later copy hands over and ends here.
std::optional<std::string> meet_other_copies() {
  Names names = single_instance::names(config::IDENTIFIER);
  auto folder = rendezvous_folder(config::IDENTIFIER, system::temp_dir());
  if (!folder) return std::nullopt;
  auto claimed = claim(*folder, names);
  if (!claimed) return std::nullopt;
  if (std::holds_alternative<AlreadyRunning>(*claimed)) {
    hand_over(*folder, names);
    std::fflush(nullptr);
    std::exit(0);
  }
  auto held = std::move(std::get<std::unique_ptr<Claim>>(*claimed));
  if (!held->listen()) return std::nullopt;
  auto kept = keep_across_exec(std::move(held));
  if (!kept) return std::nullopt;
  return *kept;
}

}  // namespace

int main(int, char** argv) {
  if (config::LOG_TO_STDERR) log::set_sink(log::stderr_sink());

  // Only a value this launcher sets reaches the program.
  ::unsetenv(INHERITED_CLAIM);
  auto self = system::executable_path();
  if (!self) {
    std::fputs(fmt::format("{}: {}\n", START_FAILED, self.error()).c_str(), stderr);
    return 101;
  }
  const std::string program = (self->parent_path() / KESTOL_FULL_PROGRAM).native();
  if (auto inherited = meet_other_copies()) ::setenv(INHERITED_CLAIM, inherited->c_str(), 1);
  ::execv(program.c_str(), argv);
  std::fputs(
      fmt::format("{}: cannot start {}: {}\n", START_FAILED, program, std::strerror(errno)).c_str(),
      stderr);
  return 101;
}

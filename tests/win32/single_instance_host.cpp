// The single-instance rendezvous in a program of its own, for single_instance_test under Wine.
//
// The first copy prints "first copy", then one line per hand-off it receives,
// "handoff <folder> |<argument>|<argument>...", each part as hex of its UTF-8 bytes, and ends
// when an argument is "quit". A later copy hands over as the program does (its warnings go to
// standard error as records) and ends with status 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "log/log.h"
#include "platform/win32/single_instance.h"

namespace {

using namespace kestol;

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

void print(const single_instance::Handoff& handoff) {
  std::string line = "handoff " + hex(handoff.working_folder);
  for (const std::string& argument : handoff.arguments) line += " |" + hex(argument);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  log::set_sink(log::stderr_sink());
  const single_instance::Names names = single_instance::names("com.kestol.desktop");
  auto claimed = win32::claim_single_instance(names, [](single_instance::Handoff handoff) {
    print(handoff);
    for (const std::string& argument : handoff.arguments)
      if (argument == "quit") PostQuitMessage(0);
  });
  if (std::holds_alternative<win32::OtherCopyRuns>(claimed)) {
    win32::hand_over_to_running_copy(names);
    return 0;
  }
  std::printf("first copy\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

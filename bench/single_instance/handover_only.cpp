// A later copy's hand-off alone: the program's rendezvous and hand-off, in a program that links
// none of the window and engine libraries. What a later copy would cost if it did not load them
// at exec. Ends with status 0 once the running copy has answered.
#include <variant>

#include "single_instance/rendezvous.h"
#include "system/system.h"

int main() {
  using namespace kestol::single_instance;
  constexpr std::string_view IDENTIFIER = "com.kestol.desktop";
  const Names rendezvous = names(IDENTIFIER);
  auto folder = rendezvous_folder(IDENTIFIER, kestol::system::temp_dir());
  if (!folder) return 1;
  auto claimed = claim(*folder, rendezvous);
  if (!claimed || !std::holds_alternative<AlreadyRunning>(*claimed)) return 2;
  HandOffResult result = hand_off(*folder, rendezvous, FORMAT_CURRENT, own_payload());
  return result.kind == HandOffResult::Kind::Delivered ? 0 : 3;
}

// The placement file: any text is refused with a message or read into a table that, written and
// read again, gives the same table, and whose written form is stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "window_state/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestol::window_state;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = read_table(text);
  if (!table) {
    if (table.error().empty()) kestol::fuzz::finding("a refusal without a message");
    return 0;
  }
  const std::string written = write_table(*table);
  auto again = read_table(written);
  if (!again)
    kestol::fuzz::finding("the written table does not read", again.error() + "\n" + written);
  if (*again != *table) kestol::fuzz::finding("the table changed on the way", written);
  if (write_table(*again) != written)
    kestol::fuzz::finding("the written form is not stable", written);
  return 0;
}

/*
 * Appends a fixed suffix to the identifier for each name.
 */
#include "single_instance/names.h"

namespace kestol::single_instance {

Names names(std::string_view identifier) {
  std::string base(identifier);
  return Names{base + "-sim", base + "-sic", base + "-siw"};
}

}  // namespace kestol::single_instance

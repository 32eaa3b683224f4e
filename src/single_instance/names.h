// The names under which copies of the program find each other, derived from the application
// identifier so that two programs never share them.
#pragma once

#include <string>
#include <string_view>

namespace kestol::single_instance {

struct Names {
  std::string mutex;         // identifier + "-sim": held by the running copy
  std::string window_class;  // identifier + "-sic": the receiving endpoint's class (or socket)
  std::string window_title;  // identifier + "-siw": the receiving window's title
};

Names names(std::string_view identifier);

}  // namespace kestol::single_instance

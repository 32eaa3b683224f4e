// Kept apart from update_task.cpp, which needs a build's configuration: the rule is tested on its
// own.
#include "lib/update_task.h"

namespace kestol {

UpdateAction update_action(std::string_view package_kind, bool installers_supported) {
  // What a deb or rpm package installed belongs to the package manager: only it may replace it.
  const bool package_managed = package_kind == "deb" || package_kind == "rpm";
  return package_managed && !installers_supported ? UpdateAction::RecordOnly
                                                  : UpdateAction::Download;
}

}  // namespace kestol

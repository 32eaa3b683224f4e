/*
 * Hands addresses to the system's default handler and, only when given a link-click handler,
 * injects the link-click script and passes its internal messages to that handler.
 */
#include "shell/opener.h"

#include "page_scripts/page_scripts.h"
#include "shell/backend.h"

namespace kestol::shell {

Result<> Opener::open_url(std::string_view address) const {
  return open_with_default_handler(address);
}

std::vector<std::string> Opener::internal_scripts(std::string_view post_function) const {
  if (!on_link_click_) return {};
  return {page_scripts::link_click_script(post_function)};
}

void Opener::on_internal_message(AppHandle& app, Window&, std::string_view message) {
  if (on_link_click_) on_link_click_(app, message);
}

}  // namespace kestol::shell

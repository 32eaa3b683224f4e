// The external opener: hands addresses to the system's default browser or mail program.
#pragma once

#include <functional>
#include <string_view>

#include "shell/service.h"

namespace kestol::shell {

class Opener : public Service {
 public:
  // Receives the address of every link click that the link-click handling takes over.
  using LinkClickHandler = std::function<void(AppHandle&, std::string_view address)>;

  Opener() = default;
  // Link-click handling: a primary click on an http, https, mailto or tel link whose target is
  // "_blank", or such a click with Ctrl or Shift held, is cancelled in the page and its address
  // handed to `on_link_click` through the shell's own channel (never through the page bridge).
  explicit Opener(LinkClickHandler on_link_click) : on_link_click_(std::move(on_link_click)) {}

  // Opens `address` with the system's default handler for it.
  Result<> open_url(std::string_view address) const;

  std::vector<std::string> internal_scripts(std::string_view post_function) const override;
  void on_internal_message(AppHandle& app, Window& window, std::string_view message) override;

 private:
  LinkClickHandler on_link_click_;
};

}  // namespace kestol::shell

#include "lib/hand_off.h"

#include "lib/main_window.h"

namespace kestol {

void bring_main_window_forward(shell::AppHandle& app, std::vector<std::string> /*arguments*/,
                               std::string /*working_folder*/, single_instance::Startup startup) {
  auto window = app.window(MAIN_WINDOW);
  if (!window) return;
  // Each step is tried even when the one before it failed.
  (void)window->unminimize();
  (void)window->show();
  if (startup.empty())
    (void)window->set_focus();
  else
    (void)window->set_focus_for_launch(
        {std::move(startup.startup_id), std::move(startup.activation_token)});
}

}  // namespace kestol

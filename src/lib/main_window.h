// The one window of the program, `main`, and the setup step that creates it.
#pragma once

#include <functional>

#include "shell/app.h"

namespace kestol {

inline constexpr std::string_view MAIN_WINDOW = "main";
// The startup record: the web origin's serialisation and the frame mode.
inline constexpr std::string_view STARTUP_RECORD = "웹 출처: {}, 창 틀: {}";

// The setup step, run once when the event loop is ready: parses the web origin, starts the
// update task, writes the startup record and creates the window.
shell::Result<> setup(shell::AppHandle& app);

// Creates `main` on the app page, with the start marker script and the three hooks.
// `first_page_loaded`, if given, runs once, when the window's first page has finished loading.
shell::Result<> create_main_window(shell::AppHandle& app, const url::Url& web_origin,
                                   std::function<void()> first_page_loaded = {});

}  // namespace kestol

// The scripts the program places into the window's pages, and the app page, as compiled in from
// scripts/ and offline/. The start marker script is filled here from the run's fixed values; the
// other texts are handed out as they are.
#pragma once

#include <string>
#include <string_view>

namespace kestol::page_scripts {

// `value` as a script string literal: between double quotes, with \" \\ \n \r \t and \0 (written
// \u{0} when a digit follows, since "\0" and a digit would read as an octal escape), every other
// non-printable character as \u{hex} in lower case, and printable characters, ASCII or not, as
// they are. Non-printable: control characters, separators other than the space (U+2028 and
// U+2029 among them), format characters, private-use characters and noncharacters. A byte that
// is not part of valid UTF-8 is written as \u{fffd}.
std::string script_string_literal(std::string_view value);

// The start marker script with its five slots filled: the first four values as string literals,
// the title-bar script verbatim as the script's tail.
std::string build_start_marker(std::string_view app_origin, std::string_view web_origin_ascii,
                               std::string_view start_address, std::string_view frame_mode,
                               std::string_view titlebar_script);

// The title bar, for the start marker script's tail.
std::string_view titlebar_script();
// Its height, and the width of its three caption buttons at the right end, in CSS pixels.
inline constexpr int TITLEBAR_HEIGHT = 32;
inline constexpr int CAPTION_BUTTONS_WIDTH = 3 * 46;

// The shell's drag handling: a page script for every page of the window.
std::string_view drag_region_script();

// The external opener's link-click handling, calling `open_function` (the text of a script
// function expression that takes one address) for each click it takes over. The page bridge is
// not involved: the shell passes a function of its own internal channel.
std::string link_click_script(std::string_view open_function);

// The app page, served as "/index.html" under the local app origin.
std::string_view app_page();

}  // namespace kestol::page_scripts

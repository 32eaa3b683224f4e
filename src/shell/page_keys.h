// The keys the page area answers to, and its zoom: what each key does is decided here once; a
// backend only turns its key events into KeyStroke values and carries out the action.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestol::shell {

struct KeyStroke {
  // The key's name as X11 and GDK name it ("F5", "r", "plus", "minus", "equal", "0", "KP_Add").
  std::string_view key;
  bool control = false;
  bool shift = false;
  bool alt = false;
};

enum class PageAction { Reload, ZoomIn, ZoomOut, ZoomReset, Print, Find };

// What a key press does, or nothing (it goes to the page).
std::optional<PageAction> page_action(const KeyStroke& press);

// What a key pressed in the find bar does, or nothing (it goes to the search text).
enum class FindAction { Next, Previous, Close };
std::optional<FindAction> find_bar_action(const KeyStroke& press);

// The find bar lies below the page area, never over it: the drawn title bar at the page's top
// stays whole at every zoom. Its texts:
inline constexpr std::string_view FIND_PLACEHOLDER = "페이지에서 찾기";
inline constexpr std::string_view FIND_PREVIOUS_LABEL = "이전";
inline constexpr std::string_view FIND_NEXT_LABEL = "다음";
inline constexpr std::string_view FIND_CLOSE_LABEL = "닫기";
// The most matches counted; more are told as "at least".
inline constexpr unsigned FIND_MAX_MATCHES = 1000;
// What the find bar says of `matches` found for a search text (none while the text is empty).
std::string find_status(std::string_view text, unsigned matches);

// The zoom levels, smallest to largest; 1 is the page's own size.
inline constexpr double ZOOM_LEVELS[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

// The next level up (`steps` > 0) or down from `current`, never beyond the smallest or largest.
double step_zoom(double current, int steps);

// The zoom kept between runs, as its file holds it: a level of ZOOM_LEVELS, else 1 (a broken or
// foreign file loses nothing and changes nothing).
double read_zoom(std::string_view text);
std::string write_zoom(double level);

// The file beside the placement file that keeps the zoom.
inline constexpr std::string_view ZOOM_FILE_NAME = ".page-zoom";

// Printing leaves out the drawn title bar.
inline constexpr std::string_view PRINT_STYLE =
    "@media print { kestol-titlebar { display: none !important; } }";

}  // namespace kestol::shell

/*
 * Maps key strokes to page and find-bar actions, words the find bar's match count, and steps,
 * reads and writes the zoom. Zoom values stay on the ZOOM_LEVELS table: step_zoom snaps to the
 * nearest entry before stepping, and read_zoom takes only a value within 1e-6 of an entry.
 */
#include "shell/page_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace kestol::shell {
namespace {

bool is_level(double value) {
  return std::ranges::any_of(ZOOM_LEVELS,
                             [&](double level) { return std::abs(level - value) < 1e-6; });
}

}  // namespace

std::optional<PageAction> page_action(const KeyStroke& press) {
  const std::string_view key = press.key;
  // Alt held never yields an action; without Control only an unshifted F5 reloads.
  if (press.alt) return std::nullopt;
  if (!press.control) {
    if (key == "F5" && !press.shift) return PageAction::Reload;
    return std::nullopt;
  }
  if (key == "r" || key == "R") return PageAction::Reload;
  // "equal" counts as well as "plus", so Ctrl with the "=" key zooms in without Shift; Shift is
  // not checked for reload or zoom.
  if (key == "plus" || key == "equal" || key == "KP_Add") return PageAction::ZoomIn;
  if (key == "minus" || key == "underscore" || key == "KP_Subtract") return PageAction::ZoomOut;
  if ((key == "0" || key == "KP_0") && !press.shift) return PageAction::ZoomReset;
  if ((key == "p" || key == "P") && !press.shift) return PageAction::Print;
  if ((key == "f" || key == "F") && !press.shift) return PageAction::Find;
  return std::nullopt;
}

std::optional<FindAction> find_bar_action(const KeyStroke& press) {
  const std::string_view key = press.key;
  if (press.alt || press.control) return std::nullopt;
  if (key == "Escape" && !press.shift) return FindAction::Close;
  if (key == "Return" || key == "KP_Enter" || key == "ISO_Enter")
    return press.shift ? FindAction::Previous : FindAction::Next;
  if (key == "F3") return press.shift ? FindAction::Previous : FindAction::Next;
  return std::nullopt;
}

std::string find_status(std::string_view text, unsigned matches) {
  if (text.empty()) return "";
  if (matches == 0) return "찾는 내용이 없다";
  // Past the cap the count itself is not shown, only the cap as a lower bound.
  if (matches > FIND_MAX_MATCHES) return fmt::format("{}개 넘게 찾았다", FIND_MAX_MATCHES);
  return fmt::format("{}개 찾았다", matches);
}

double step_zoom(double current, int steps) {
  // The level nearest to `current`, then `steps` levels on from it.
  const auto nearest = std::ranges::min_element(ZOOM_LEVELS, [&](double a, double b) {
    return std::abs(a - current) < std::abs(b - current);
  });
  const auto count = static_cast<long>(std::size(ZOOM_LEVELS));
  const long index =
      std::clamp<long>(std::distance(std::begin(ZOOM_LEVELS), nearest) + steps, 0, count - 1);
  return ZOOM_LEVELS[index];
}

double read_zoom(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A parse error, text left over, or a value off the table all give 1.0.
  if (error != std::errc() || end != text.data() + text.size() || !is_level(value)) return 1.0;
  return value;
}

// fmt writes the shortest text that reads back as the same double, so "0.67" passes is_level
// again.
std::string write_zoom(double level) { return fmt::format("{}\n", level); }

}  // namespace kestol::shell

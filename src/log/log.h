// The logging facade: levelled records with a target and a text whose "{}" placeholders are
// filled in order. As the program is built no sink is attached and every record is dropped
// before it is formatted; a sink (tests attach one through KESTOL_LOG_STDERR) sees them all.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace kestol::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// The target of the program's own records.
inline constexpr std::string_view PROGRAM_TARGET = "kestol_desktop_lib";

struct Record {
  Level level;
  std::string_view target;
  std::string_view text;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty function detaches it. Call before other threads log.
void set_sink(Sink sink);

// The sink that writes each record as one line "LEVEL target: text" to standard error.
Sink stderr_sink();

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// Whether a record of this level would reach a sink; lets callers skip work done only for one.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view text);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> text,
            Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(text, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> text, Args&&... args) {
  record(Level::Error, target, text, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> text, Args&&... args) {
  record(Level::Warn, target, text, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> text, Args&&... args) {
  record(Level::Info, target, text, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> text, Args&&... args) {
  record(Level::Debug, target, text, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> text, Args&&... args) {
  record(Level::Trace, target, text, std::forward<Args>(args)...);
}

}  // namespace kestol::log

#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace kestol::log {
namespace {

// The sink is set once at start, before other threads exist, and read by every thread after.
std::shared_ptr<const Sink>& sink_slot() {
  static std::shared_ptr<const Sink> slot;
  return slot;
}
std::atomic<bool> has_sink{false};

}  // namespace

void set_sink(Sink sink) {
  has_sink.store(false, std::memory_order_release);
  if (!sink) {
    std::atomic_store(&sink_slot(), std::shared_ptr<const Sink>{});
    return;
  }
  std::atomic_store(&sink_slot(), std::make_shared<const Sink>(std::move(sink)));
  has_sink.store(true, std::memory_order_release);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

bool enabled(Level) { return has_sink.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view text) {
  auto sink = std::atomic_load(&sink_slot());
  if (sink) (*sink)(Record{level, target, text});
}

Sink stderr_sink() {
  return [](const Record& record) {
    // One write per record, so lines from different threads never interleave.
    static std::mutex lock;
    std::string line =
        fmt::format("{} {}: {}\n", level_name(record.level), record.target, record.text);
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace kestol::log

#include "shell/renderer.h"

namespace kestol::shell {
namespace {

constexpr std::string_view PENDING = "pending ";
constexpr std::string_view FAILED = "failed ";

bool is_version(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

}  // namespace

RendererMemory read_renderer_memory(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (auto [prefix, kind] : {std::pair{PENDING, RendererMemory::Kind::Pending},
                              std::pair{FAILED, RendererMemory::Kind::Failed}}) {
    if (text.starts_with(prefix) && is_version(text.substr(prefix.size())))
      return {kind, std::string(text.substr(prefix.size()))};
  }
  return {};
}

std::string write_renderer_memory(const RendererMemory& memory) {
  switch (memory.kind) {
    case RendererMemory::Kind::Pending: return std::string(PENDING) + memory.engine_version + "\n";
    case RendererMemory::Kind::Failed: return std::string(FAILED) + memory.engine_version + "\n";
    case RendererMemory::Kind::Nothing: break;
  }
  return {};
}

RendererChoice choose_renderer(bool user_decided, const RendererMemory& memory,
                               std::string_view engine_version) {
  if (user_decided) return {};
  const RendererMemory trying{RendererMemory::Kind::Pending, std::string(engine_version)};
  if (memory.kind == RendererMemory::Kind::Nothing || memory.engine_version != engine_version)
    return {false, trying, true};
  // This engine's web process failed at the renderer before, or the last start with it never
  // finished loading its first page.
  return {true, RendererMemory{RendererMemory::Kind::Failed, std::string(engine_version)}, false};
}

}  // namespace kestol::shell

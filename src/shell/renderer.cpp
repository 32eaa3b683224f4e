#include "shell/renderer.h"

namespace kestol::shell {
namespace {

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
  if (text.starts_with(FAILED) && is_version(text.substr(FAILED.size())))
    return {RendererMemory::Kind::Failed, std::string(text.substr(FAILED.size()))};
  return {};
}

std::string write_renderer_memory(const RendererMemory& memory) {
  if (memory.kind == RendererMemory::Kind::Failed)
    return std::string(FAILED) + memory.engine_version + "\n";
  return {};
}

RendererChoice choose_renderer(bool user_decided, const RendererMemory& memory,
                               std::string_view engine_version) {
  if (user_decided) return {};
  // This engine's web process crashed with the renderer before a first page had finished.
  if (memory.kind == RendererMemory::Kind::Failed && memory.engine_version == engine_version)
    return {true, std::nullopt, false};
  // A try: whatever the file says (another engine's failure, a damaged or an older file) goes.
  return {false, RendererMemory{}, true};
}

std::optional<RendererMemory> renderer_memory_after(PageProcessEnd end,
                                                    std::string_view engine_version) {
  if (end != PageProcessEnd::Crashed) return std::nullopt;
  return RendererMemory{RendererMemory::Kind::Failed, std::string(engine_version)};
}

}  // namespace kestol::shell

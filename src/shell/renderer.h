// Whether the web engine draws pages with its DMA-BUF renderer in this run. The engine turns the
// renderer off itself where it can tell beforehand that it would fail (no GL display it can share
// buffers with, a driver it knows to be bad). What it cannot tell is a machine where the web
// process fails at it all the same; the program tells that from the last start: a start with the
// renderer whose web process never brought its first page to the end of its load. From then on
// the renderer stays off for that version of the engine (a newer engine is given a new try).
//
// The user decides instead of the program by setting either of the engine's own variables:
// WEBKIT_DISABLE_DMABUF_RENDERER (off) or WEBKIT_FORCE_DMABUF_RENDERER (on, also where the engine
// itself would turn it off). With either set, the program changes nothing and remembers nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestol::shell {

inline constexpr std::string_view RENDERER_TARGET = "kestol_renderer";
inline constexpr std::string_view DISABLE_DMABUF_VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr std::string_view FORCE_DMABUF_VARIABLE = "WEBKIT_FORCE_DMABUF_RENDERER";
// The file, in the program's folder of the user's cache, that remembers the last start.
inline constexpr std::string_view RENDERER_FILE_NAME = "dmabuf-renderer";
// The information record of a run that turns the renderer off, with the engine's version.
inline constexpr std::string_view RENDERER_OFF_RECORD =
    "DMA-BUF 렌더러를 끈다: 웹 엔진 {}로 시작했을 때 첫 페이지가 끝까지 그려지지 않았다 "
    "(WEBKIT_FORCE_DMABUF_RENDERER=1로 시작하면 다시 켠다)";

// What the file says, one line: "pending VERSION" while a start with the renderer has not yet
// finished loading its first page, "failed VERSION" once such a start ended without it.
struct RendererMemory {
  enum class Kind { Nothing, Pending, Failed };
  Kind kind = Kind::Nothing;
  std::string engine_version;
  bool operator==(const RendererMemory&) const = default;
};

// Anything else than the two forms (a damaged file) reads as nothing remembered.
RendererMemory read_renderer_memory(std::string_view text);
std::string write_renderer_memory(const RendererMemory& memory);

struct RendererChoice {
  // Set WEBKIT_DISABLE_DMABUF_RENDERER=1 before the engine starts.
  bool turn_off = false;
  // What the file is to say from now on (Nothing: remove it); nullopt leaves it as it is.
  std::optional<RendererMemory> remember;
  // Whether the first page that finishes loading removes the file again (a start on trial).
  bool watch_first_page = false;
  bool operator==(const RendererChoice&) const = default;
};

// `user_decided`: either of the engine's variables is set in the environment.
RendererChoice choose_renderer(bool user_decided, const RendererMemory& memory,
                               std::string_view engine_version);

}  // namespace kestol::shell

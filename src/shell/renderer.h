// Whether the web engine draws pages with its DMA-BUF renderer in this run. The engine turns the
// renderer off itself where it can tell beforehand that it would fail (no GL display it can share
// buffers with, a driver it knows to be bad). What it cannot tell is a machine where the web
// process fails at it all the same. The program tells that from what the engine reports of a
// start with the renderer: its web process crashed before the first page finished loading. From
// the next start on the renderer stays off for that version of the engine (a newer engine is
// given a new try).
//
// Only a crash that the engine reports counts. A start that simply ended before its first page
// finished loading (the user quit, the session ended, the program was stopped) leaves nothing
// behind: the program cannot tell such an end from a failing renderer, and a crash of the web
// process is what a failing renderer shows.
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
// The file, in the program's folder of the user's cache, that remembers a failed start.
inline constexpr std::string_view RENDERER_FILE_NAME = "dmabuf-renderer";
// The information record of a run that turns the renderer off, with the engine's version.
inline constexpr std::string_view RENDERER_OFF_RECORD =
    "DMA-BUF 렌더러를 끈다: 웹 엔진 {}로 시작했을 때 첫 페이지를 끝까지 불러오기 전에 웹 "
    "프로세스가 죽었다 (WEBKIT_FORCE_DMABUF_RENDERER=1로 시작하면 다시 켠다)";

// What the file says, one line: "failed VERSION" once a start with the renderer had its web
// process crash before the first page finished loading.
struct RendererMemory {
  enum class Kind { Nothing, Failed };
  Kind kind = Kind::Nothing;
  std::string engine_version;
  bool operator==(const RendererMemory&) const = default;
};

// Anything else than that form (a damaged file, or the "pending VERSION" that earlier versions
// wrote before every start) reads as nothing remembered.
RendererMemory read_renderer_memory(std::string_view text);
std::string write_renderer_memory(const RendererMemory& memory);

struct RendererChoice {
  // Set WEBKIT_DISABLE_DMABUF_RENDERER=1 before the engine starts.
  bool turn_off = false;
  // What the file is to say from now on (Nothing: remove it); nullopt leaves it as it is.
  std::optional<RendererMemory> remember;
  // Whether this start is on trial: its web process is watched until the first page finishes
  // loading (see renderer_memory_after).
  bool watch_first_page = false;
  bool operator==(const RendererChoice&) const = default;
};

// `user_decided`: either of the engine's variables is set in the environment.
RendererChoice choose_renderer(bool user_decided, const RendererMemory& memory,
                               std::string_view engine_version);

// How the web process of a start on trial ended, as the engine reports it.
enum class PageProcessEnd {
  Crashed,
  // The engine ended it for using too much memory: a page's doing, not the renderer's.
  OverMemoryLimit,
  // The program ended it (a window closed, the program quitting).
  ByProgram,
};

// What the file is to say once the web process of a start on trial has ended before the first
// page finished loading; nullopt leaves it as it is.
std::optional<RendererMemory> renderer_memory_after(PageProcessEnd end,
                                                    std::string_view engine_version);

}  // namespace kestol::shell

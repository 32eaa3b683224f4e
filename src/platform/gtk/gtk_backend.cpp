// The shell on GTK 3 + WebKitGTK: the event loop, the web context and the local scheme.
#include "platform/gtk/gtk_backend.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include <glib/gstdio.h>

#include "log/log.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/web_process_messages.h"
#include "shell/backend.h"
#include "shell/renderer.h"

namespace kestol::gtk {
namespace {

void set_default_icons(const std::vector<std::string_view>& icons) {
  GList* list = nullptr;
  for (std::string_view png : icons) {
    // Named, the format needs no guessing from the bytes, which would read the system's whole
    // table of file types first.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader))
        list = g_list_append(list, g_object_ref(image));
    }
    g_object_unref(loader);
  }
  if (list) gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

// Whether the display's GL is drawn by the processor (a software rasteriser such as llvmpipe)
// rather than by a graphics device. The engine's GL display is this same one, already set up.
bool gl_is_software() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return false;
  auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
      eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_display || !query_device) return false;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR,
                                             gdk_x11_display_get_xdisplay(gdk_display), nullptr);
  // Not terminated afterwards: the display is shared with the engine.
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  EGLAttrib device = 0;
  if (!query_display(display, EGL_DEVICE_EXT, &device) || device == 0) return false;
  const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  if (!extensions) return false;
  // Extension names are separated by spaces; none is a prefix of another with a space after.
  std::string_view names(extensions);
  constexpr std::string_view SOFTWARE = "EGL_MESA_device_software";
  for (size_t at = names.find(SOFTWARE); at != std::string_view::npos;
       at = names.find(SOFTWARE, at + 1)) {
    const size_t end = at + SOFTWARE.size();
    if ((at == 0 || names[at - 1] == ' ') && (end == names.size() || names[end] == ' '))
      return true;
  }
#endif
  return false;
}

// Writes what the file `file` is to remember of the renderer (Nothing: removes it).
void remember_renderer(const std::string& file, const shell::RendererMemory& memory) {
  if (memory.kind == shell::RendererMemory::Kind::Nothing) {
    g_unlink(file.c_str());
    return;
  }
  g_autofree char* folder = g_path_get_dirname(file.c_str());
  g_mkdir_with_parents(folder, 0700);
  const std::string line = shell::write_renderer_memory(memory);
  g_file_set_contents(file.c_str(), line.c_str(), gssize(line.size()), nullptr);
}

// A start on trial with the DMA-BUF renderer: watched until the first page finishes loading.
struct RendererTrial {
  std::string file;
  std::string engine_version;
  bool over = false;
};

// Decides on the engine's DMA-BUF renderer before the engine starts (shell/renderer.h), from the
// file in `file` that remembers a failed start. Answers the trial when this start is one.
std::optional<RendererTrial> choose_dmabuf_renderer(const std::string& file) {
  const std::string disable(shell::DISABLE_DMABUF_VARIABLE);
  const std::string force(shell::FORCE_DMABUF_VARIABLE);
  const bool user_decided =
      g_getenv(disable.c_str()) != nullptr || g_getenv(force.c_str()) != nullptr;
  shell::RendererMemory memory;
  g_autofree char* text = nullptr;
  if (g_file_get_contents(file.c_str(), &text, nullptr, nullptr))
    memory = shell::read_renderer_memory(text);
  const std::string version = fmt::format("{}.{}.{}", webkit_get_major_version(),
                                          webkit_get_minor_version(), webkit_get_micro_version());
  const shell::RendererChoice choice = shell::choose_renderer(user_decided, memory, version);
  if (choice.turn_off) {
    // Read by the engine in this process, and by the web processes it starts.
    g_setenv(disable.c_str(), "1", TRUE);
    log::info(shell::RENDERER_TARGET, shell::RENDERER_OFF_RECORD, version);
  }
  if (choice.remember) remember_renderer(file, *choice.remember);
  if (!choice.watch_first_page) return std::nullopt;
  return RendererTrial{file, version};
}

// The engine's report of a page's web process that ended, for a start on trial.
void on_trial_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  RendererTrial& trial = **static_cast<std::shared_ptr<RendererTrial>*>(data);
  if (trial.over) return;
  shell::PageProcessEnd end = shell::PageProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
    end = shell::PageProcessEnd::OverMemoryLimit;
  else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    end = shell::PageProcessEnd::ByProgram;
  if (auto memory = shell::renderer_memory_after(end, trial.engine_version)) {
    remember_renderer(trial.file, *memory);
    trial.over = true;
  }
}

class GtkBackend final : public shell::Backend {
 public:
  // `renderer_trial`: the start's trial of the DMA-BUF renderer, if it is one.
  GtkBackend(shell::BackendHost& host, std::optional<RendererTrial> renderer_trial) : host_(host) {
    if (renderer_trial)
      renderer_trial_ = std::make_shared<RendererTrial>(std::move(*renderer_trial));
    context_ = webkit_web_context_new();
    set_default_icons(host.icons());
    // Every page runs in a web process confined by bubblewrap.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    // The web process extension, from the folder beside the executable.
    if (g_autofree char* executable = g_file_read_link("/proc/self/exe", nullptr)) {
      g_autofree char* folder = g_path_get_dirname(executable);
      g_autofree char* extensions = g_build_filename(folder, WEB_PROCESS_FOLDER, nullptr);
      if (g_file_test(extensions, G_FILE_TEST_IS_DIR))
        webkit_web_context_set_web_extensions_directory(context_, extensions);
    }
    std::string scheme(LOCAL_SCHEME);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_local, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Composited through a software GL, pages take some 70 MB more in the web process and more
    // processor time than when the engine paints them itself; only a graphics device pays off.
    accelerated_ = !gl_is_software();
  }

  ~GtkBackend() override { g_object_unref(context_); }

  // How long the loop runs on after the last window has gone.
  static constexpr guint PAGE_FAREWELL_MS = 500;

  std::string_view local_app_origin() const override { return LOCAL_APP_ORIGIN; }

  void run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    gtk_main();
    // A page closed on the way out sends what its pagehide and unload handlers asked for
    // (sendBeacon, keepalive fetches) through the engine's network process, which ends with this
    // process. The engine tells nobody when they have gone, so the loop runs on a moment longer.
    bool over = false;
    g_timeout_add(
        PAGE_FAREWELL_MS,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &over);
    while (!over) g_main_context_iteration(nullptr, TRUE);
  }

  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void post(std::function<void()> work) override {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  shell::Result<std::shared_ptr<shell::Window>> create_window(
      shell::WindowDescription description) override {
    const bool on_trial = renderer_trial_ && !renderer_trial_->over;
    if (on_trial) {
      description.on_page_load =
          [trial = renderer_trial_,
           hook = std::move(description.on_page_load)](const shell::PageLoadEvent& event) {
            if (event.kind == shell::PageLoadEvent::Kind::Finished) trial->over = true;
            if (hook) hook(event);
          };
    }
    auto window = GtkShellWindow::create(host_, context_, LOCAL_APP_ORIGIN, accelerated_,
                                         std::move(description));
    if (!window) return std::unexpected(window.error());
    if (on_trial) {
      g_signal_connect_data((*window)->web_view(), "web-process-terminated",
                            G_CALLBACK(on_trial_process_ended),
                            new std::shared_ptr<RendererTrial>(renderer_trial_),
                            [](gpointer data, GClosure*) {
                              delete static_cast<std::shared_ptr<RendererTrial>*>(data);
                            },
                            GConnectFlags(0));
    }
    return std::shared_ptr<shell::Window>(*window);
  }

 private:
  // Answers kestol://localhost/<path> from the asset table; other hosts are refused.
  static void serve_local(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto address = url::Url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!address || address->hostname() != LOCAL_HOST) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const shell::Asset& asset = self->host_.asset(address->pathname());
    GInputStream* stream = g_memory_input_stream_new_from_data(asset.bytes.data(),
                                                               gssize(asset.bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(asset.bytes.size()));
    std::string mime(asset.mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  shell::BackendHost& host_;
  std::shared_ptr<RendererTrial> renderer_trial_;
  WebKitWebContext* context_ = nullptr;
  bool accelerated_ = true;
};

}  // namespace
}  // namespace kestol::gtk

namespace kestol::shell {

Result<std::unique_ptr<Backend>> make_backend(BackendHost& host) {
  // The identifier names the engine's per-user folders (cookies, storage, caches), and it is the
  // program's name and class to the desktop: the X window's WM_CLASS, the Wayland application id
  // and the desktop entry's StartupWMClass, by which the taskbar groups the window under the
  // entry's icon. Set before the display opens, which reads it.
  std::string name(host.identifier());
  g_set_prgname(name.c_str());
  // Before any thread of the toolkit's or the engine's can read the environment.
  g_autofree char* renderer_file = g_build_filename(
      g_get_user_cache_dir(), name.c_str(), std::string(RENDERER_FILE_NAME).c_str(), nullptr);
  std::optional<gtk::RendererTrial> renderer_trial = gtk::choose_dmabuf_renderer(renderer_file);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gdk_set_program_class(name.c_str());
  return std::make_unique<gtk::GtkBackend>(host, std::move(renderer_trial));
}

Result<> open_with_default_handler(std::string_view address) {
  std::string text(address);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string reason = error ? error->message : "no handler";
  g_clear_error(&error);
  // Without a handler that GIO knows of (a window manager with no desktop around it), the
  // desktop's standard opener: a process of its own with the address as its one argument, never
  // through a shell. The address is a serialised one, so it never starts with "-".
  char* argv[] = {const_cast<char*>("xdg-open"), text.data(), nullptr};
  if (g_spawn_async(nullptr, argv, nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error))
    return {};
  reason += fmt::format("; xdg-open: {}", error ? error->message : "cannot start");
  g_clear_error(&error);
  return fail(std::move(reason));
}

}  // namespace kestol::shell

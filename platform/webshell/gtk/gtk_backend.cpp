// The GTK backend's start and loop: GTK and the web context set up, the main loop run and ended,
// termination signals taken as the program's own quit.
#include "platform/webshell/gtk/gtk_backend.h"

#include "platform/desktop/files/private_folder.h"
#include "platform/desktop/files/user_folders.h"
#include "platform/webshell/gtk/gtk_backend_impl.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <csignal>
#include <initializer_list>

namespace qv::webshell::gtk {
namespace {

// GTK reads its theme once, when its settings are first made (at the first window or style
// look-up), with the dark preference as it stands then; a preference changed afterwards has the
// whole theme read again. Made the settings' default before they exist, it is read once, dark.
// A user's settings file that says otherwise still wins, and create_window sets it then.
void prefer_dark_theme_from_the_start() {
  // The class stays referenced: GTK makes its settings from it later.
  auto* settings_class = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SETTINGS));
  GParamSpec* spec = g_object_class_find_property(settings_class, "gtk-application-prefer-dark-theme");
  if (spec && G_IS_PARAM_SPEC_BOOLEAN(spec)) G_PARAM_SPEC_BOOLEAN(spec)->default_value = TRUE;
}

// What the pages store (local storage, IndexedDB, cookies, the cache) is the user's alone: WebKit
// keeps it under the application's own data and cache folders, made 0700 here (one that an older
// start left open is tightened), and the umask that WebKit's processes inherit makes every file
// and folder they make in them 0600 and 0700.
[[nodiscard]] Result<glib::Object<WebKitWebsiteDataManager>> private_website_data(std::string name) {
  if (name.empty()) name = g_get_prgname() ? g_get_prgname() : "webkitgtk";
  auto data = desktop::data_home();
  if (!data) return std::unexpected(data.error());
  auto cache = desktop::cache_home();
  if (!cache) return std::unexpected(cache.error());
  const std::string data_dir = (*data / name).string(), cache_dir = (*cache / name).string();
  for (const std::string& dir : {data_dir, cache_dir}) {
    auto made = desktop::make_private_folder(dir, desktop::OpenFolder::Tighten, desktop::Links::Follow);
    if (!made) return std::unexpected(made.error());
  }
  ::umask(::umask(077) | 077);
  // The folders are WebKit's own defaults, named here so that they are the ones made private. Only
  // the HSTS store would move with them (to the cache folder): it stays in the data folder, where
  // earlier starts kept it.
  return glib::Object<WebKitWebsiteDataManager>(
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                      cache_dir.c_str(), "hsts-cache-directory", data_dir.c_str(), nullptr));
}

}  // namespace

GtkBackend::GtkBackend(BackendOptions options) : queue_(std::make_shared<MainQueue>()), options_(options) {}

GtkBackend::~GtkBackend() {
  queue_->close();
  tray_.reset();
  while (!windows_.empty()) (void)destroy_window(windows_.begin()->first, false);
  context_.reset();
  for (guint source : quit_signals_) g_source_remove(source);
  if (reload_idle_) g_source_remove(reload_idle_);
  extension_.remove();
}

Result<> GtkBackend::init(BackendHost& host) {
  host_ = &host;
  queue_->set_main_thread();
  // X11 only, XWayland in a Wayland session: window positions, keep-above, _NET_WM_ICON and the
  // urgency hint do nothing under GDK's Wayland backend.
  gdk_set_allowed_backends("x11");
  // Every window's class (WM_CLASS) is the application identifier, as the launcher entry's
  // StartupWMClass says: docks match the windows to the launcher by it. The class is set once
  // GTK has started (its start derives one from the program name), before any window exists.
  const std::string identifier(host.identifier());
  if (!identifier.empty()) g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected("cannot open the display (GTK could not be initialised; is DISPLAY set?)");
  if (!identifier.empty()) gdk_set_program_class(identifier.c_str());
  if (host.prefers_dark_theme()) prefer_dark_theme_from_the_start();
  // A termination signal ends the program as its own quit does (the components' clean-up, the
  // loop's end, the temporary folder removed), not half-way. The handlers are GLib's: the
  // signal only wakes the loop, which does the rest.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    quit_signals_.push_back(g_unix_signal_add(signal, &on_quit_signal, this));
  auto installed = install_web_extension(web_extension_bytes());
  if (!installed) return std::unexpected("cannot install the web-process extension: " + installed.error());
  extension_ = std::move(*installed);
  auto website_data = private_website_data(identifier);
  if (!website_data) return std::unexpected(website_data.error());
  context_.reset(webkit_web_context_new_with_website_data_manager(website_data->get()));
  // Before the first web view, so every web process loads it.
  webkit_web_context_set_web_extensions_directory(context_.get(), extension_.directory().c_str());
  register_app_scheme();
  tray_ = std::make_unique<TrayAndMenus>(host);
  return {};
}

int GtkBackend::run_loop(std::function<void()> on_ready) {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  queue_->post(std::move(on_ready), /*first=*/true);
  if (!exit_requested_) g_main_loop_run(loop_.get());
  // Whatever was posted after the end is run now, so no caller waits for ever.
  queue_->close();
  loop_.reset();
  // The process ends next without tearing the backend down: what it made goes now. The web
  // processes have the extension loaded already; no new one starts.
  extension_.remove();
  return exit_code_;
}

void GtkBackend::request_exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  queue_->post([this] {
    if (loop_) g_main_loop_quit(loop_.get());
  });
}

bool GtkBackend::post(std::function<void()> fn) { return queue_->post(std::move(fn)); }
bool GtkBackend::post_urgent(std::function<void()> fn) { return queue_->post_urgent(std::move(fn)); }
bool GtkBackend::post_idle(std::function<void()> fn) { return queue_->post_idle(std::move(fn)); }
bool GtkBackend::is_main_thread() const { return queue_->is_main_thread(); }

gboolean GtkBackend::on_quit_signal(gpointer data) {
  static_cast<GtkBackend*>(data)->host_->request_quit();
  return G_SOURCE_CONTINUE;
}

std::unique_ptr<Backend> make_backend(BackendOptions options) { return std::make_unique<GtkBackend>(options); }

}  // namespace qv::webshell::gtk

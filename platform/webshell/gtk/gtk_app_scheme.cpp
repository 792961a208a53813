// The app's own scheme ("qvapp"): the host's assets, and the shell's failure page for a window whose
// page does not load.
#include "platform/glib/owned.h"
#include "platform/webshell/gtk/gtk_backend_impl.h"

namespace qv::webshell::gtk {

void GtkBackend::register_app_scheme() {
  // The backend itself is the handler's data, which on_app_scheme casts back to reach the windows
  // and the host.
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), &GtkBackend::on_app_scheme,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // Registered as secure and CORS-enabled so that the scheme's pages count as a secure origin and
  // cross-origin requests to it can follow CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

// The failure page of the window whose view asks for it.
std::optional<Asset> GtkBackend::failure_page(WebKitWebView* view) const {
  // A linear search by view; the label is not used, and a view that no window owns gives no page,
  // so the request ends as not found.
  for (const auto& [label, st] : windows_) {
    if (st->view != view) continue;
    const std::string html = st->recovery->page_html();
    return Asset{std::vector<uint8_t>(html.begin(), html.end()), "text/html"};
  }
  return std::nullopt;
}

void GtkBackend::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAppScheme) + "://localhost/";
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is taken as "/".
  std::string path = raw_path && *raw_path ? raw_path : "/";
  std::optional<Asset> asset;
  // Checked before the prefix, so a failure-page URI is always answered by its window's page and
  // never by the host's assets.
  if (is_load_failure_page(uri)) {
    asset = self->failure_page(webkit_uri_scheme_request_get_web_view(request));
  } else if (uri.starts_with(prefix)) {
    asset = self->host_->asset(path);
    // The root falls back to the index: for a URI with the path "/", asset("/") is asked first,
    // then asset("/index.html").
    if (!asset && path == "/") asset = self->host_->asset("/index.html");
  }
  // Any other URI also ends here.
  if (!asset) {
    const glib::Error error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // g_bytes_new copies the bytes, so the stream does not depend on `asset` once this returns.
  const glib::Bytes bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  // An empty MIME type passes null, which leaves the type to WebKit.
  webkit_uri_scheme_request_finish(request, stream.get(), gint64(asset->bytes.size()),
                                   asset->mime_type.empty() ? nullptr : asset->mime_type.c_str());
}

}  // namespace qv::webshell::gtk

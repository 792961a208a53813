/*
 * Turns WebKitGTK permission requests into the shell's per-kind PermissionRequest calls and
 * settles them. permission_kinds splits one WebKit request into kind numbers, requesting_uri picks
 * the URI the handlers see from the page and its frames, and decide_permission runs every handler
 * over a fresh KindRequest for each kind, then allows the WebKit request, denies it or leaves it
 * to the engine.
 */
#include "platform/webshell/gtk/permissions.h"

#include <cctype>

namespace qv::webshell::gtk {
namespace {

// The request one kind is put to. It starts at Default, and each handler may overwrite what an
// earlier one set, so the last handler's answer counts.
class KindRequest final : public PermissionRequest {
 public:
  KindRequest(const std::string& uri, int kind) : uri_(uri), kind_(kind) {}
  Result<std::string> uri() const override { return uri_; }
  Result<int> kind() const override { return kind_; }
  Result<> set_state(PermissionState state) override {
    // Values outside the three states are refused, and the state stays as it was.
    if (state != PermissionState::Default && state != PermissionState::Allow && state != PermissionState::Deny)
      return std::unexpected("invalid permission state " + std::to_string(int(state)));
    state_ = state;
    return {};
  }
  PermissionState state() const { return state_; }

 private:
  const std::string& uri_;
  int kind_;
  PermissionState state_ = PermissionState::Default;
};

// "scheme://host[:port]" in lower case, or "" for a URI without an authority (an opaque origin,
// unlike any other).
std::string origin_of(const std::string& uri) {
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return "";
  size_t end = uri.find_first_of("/?#", scheme_end + 3);
  if (end == std::string::npos) end = uri.size();
  std::string origin = uri.substr(0, end);
  for (char& c : origin) c = char(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

}  // namespace

std::string requesting_uri(const std::string& page_uri, const std::map<uint64_t, std::string>& frames) {
  const std::string page_origin = origin_of(page_uri);
  for (const auto& [id, uri] : frames) {
    // Frames that have not loaded or that inherit their parent's origin are passed over.
    if (uri.empty() || uri == "about:blank" || uri == "about:srcdoc") continue;
    const std::string origin = origin_of(uri);
    // Frames are visited in id order, and the first foreign frame wins. An opaque origin always
    // counts as foreign, even when the page's origin is also empty.
    if (origin.empty() || origin != page_origin) return uri;
  }
  return page_uri;
}

std::vector<int> permission_kinds(WebKitPermissionRequest* request) {
  using namespace permission_kind;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A display capture maps to unknown alone, even when audio is asked for with it.
    if (webkit_user_media_permission_is_for_display_device(media)) return {kUnknown};
    std::vector<int> kinds;
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(kMicrophone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(kCamera);
    if (kinds.empty()) kinds.push_back(kUnknown);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {kGeolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {kNotifications};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {kClipboardRead};
  // Device enumeration, pointer lock, media keys, storage access and media plug-ins have no
  // number of their own in the Windows engine's list.
  return {kUnknown};
}

bool decide_permission(WebKitPermissionRequest* request, const std::string& uri,
                       const std::vector<PermissionHandler>& handlers) {
  // With no handlers the WebKit request is left untouched for the engine to decide.
  if (handlers.empty()) return false;
  bool all_allowed = true, any_denied = false;
  for (int kind : permission_kinds(request)) {
    // Each kind gets its own request, so one kind's answer never leaks into the next.
    KindRequest one(uri, kind);
    for (const auto& handler : handlers) handler(one);
    all_allowed = all_allowed && one.state() == PermissionState::Allow;
    any_denied = any_denied || one.state() == PermissionState::Deny;
  }
  // Deny takes precedence: one kind allowed and another denied denies the whole WebKit request. If
  // some kind stays at Default, the function returns false and nothing is settled.
  if (any_denied) {
    webkit_permission_request_deny(request);
    return true;
  }
  if (all_allowed) {
    webkit_permission_request_allow(request);
    return true;
  }
  return false;
}

}  // namespace qv::webshell::gtk

// A web view's recovery from a page that did not load (see load_recovery.h).
#include "platform/webshell/gtk/load_recovery.h"

#include <gio/gio.h>

#include <optional>
#include <string_view>
#include <utility>

namespace qv::webshell::gtk {

namespace {

// Only http and https loads count as pages of the network; a failure on any other scheme is left
// to the engine.
bool network_url(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// What the engine's error means for the page; none when it is no network or server error (a
// load that was stopped or replaced, a response turned into a download, a local page).
std::optional<LoadFailure> classify(const char* uri, const GError* error, unsigned server_status) {
  using Kind = LoadFailure::Kind;
  if (!uri || !error || !network_url(uri)) return std::nullopt;
  LoadFailure failure;
  failure.detail = error->message ? error->message : "";
  // A main document refused in `on_decide_policy` for a 5xx status arrives here as a policy error,
  // and `server_status` tells it apart from other policy refusals, which come with 0 and give
  // none. Example: 503 gives ServerError with the detail "HTTP 503".
  if (error->domain == WEBKIT_POLICY_ERROR) {
    if (server_status < 500) return std::nullopt;
    failure.kind = Kind::ServerError;
    failure.http_status = int(server_status);
    failure.detail = "HTTP " + std::to_string(server_status);
    return failure;
  }
  // A stopped or replaced load, or a plugin error, is no failure of the page, so the engine
  // handles it as usual.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      error->domain == WEBKIT_PLUGIN_ERROR)
    return std::nullopt;
  if (error->domain == G_RESOLVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE))
    failure.kind = Kind::NoNetwork;
  else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED) ||
           g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT))
    failure.kind = Kind::NoAnswer;
  else if (error->domain == G_TLS_ERROR)
    failure.kind = Kind::Secure;
  else
    failure.kind = Kind::Other;
  return failure;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

// The signal handlers get `this` as their data, so the object must stay at one address for its
// whole life. The destructor disconnects every handler by that same pointer.
WindowRecovery::WindowRecovery(WebKitWebView* view, bool shows_page, const BackendHost& host,
                               std::function<void()> page_up)
    : view_(view), shows_page_(shows_page), host_(host), page_up_(std::move(page_up)) {
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WindowRecovery::on_load_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowRecovery::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowRecovery::on_load_changed), this);
  monitor_ = g_network_monitor_get_default();
  if (monitor_) g_signal_connect(monitor_, "network-changed", G_CALLBACK(&WindowRecovery::on_network_changed), this);
}

WindowRecovery::~WindowRecovery() {
  // The timer is removed first so that `on_timer` can never run on a destroyed object.
  disarm();
  g_signal_handlers_disconnect_by_data(view_, this);
  if (monitor_) g_signal_handlers_disconnect_by_data(monitor_, this);
}

std::string WindowRecovery::page_html() const { return host_.load_failure_page(recovery_.last_failure()); }

gboolean WindowRecovery::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<WindowRecovery*>(data);
  // The status is read and reset in one step, so a refused 5xx is reported by this load-failed
  // only and is not carried into a later, unrelated failure.
  const unsigned status = std::exchange(self->server_status_, 0u);
  auto failure = classify(uri, error, status);
  if (!failure) return FALSE;  // the engine's own handling
  // The script is built before `failure` is moved into `recovery_`.
  const std::string update = self->host_.load_failure_update_script(*failure);
  // `failed` records the failure and gives back whether it is the first one and how long to wait
  // before the next try.
  const LoadRecovery::AfterFailure after = self->recovery_.failed(uri, std::move(*failure));
  if (self->shows_page_) {
    // A failed try leaves the failure page on screen (a failed load replaces no document), so
    // only its words change between tries.
    if (after.first)
      webkit_web_view_load_uri(view, load_failure_page_url().c_str());
    else
      evaluate(view, update);
  }
  // Any timer still pending is replaced, so at most one retry is waiting at a time.
  self->arm(after.retry_in);
  return TRUE;  // no engine error page
}

gboolean WindowRecovery::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) {
  auto* self = static_cast<WindowRecovery*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Any other navigation goes on as the engine decides.
    if (!uri || !is_load_failure_retry(uri)) return FALSE;
    // "Try again" on the failure page: nothing to load there; the page is tried now.
    webkit_policy_decision_ignore(decision);
    self->try_again(false);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the main document counts: a failing subresource does not fail the page.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const unsigned status = webkit_uri_response_get_status_code(response);
    const char* uri = webkit_uri_response_get_uri(response);
    // Example: a 404 or a 599 on a non-network URL is shown as served, while a 502 on https is
    // refused here.
    if (status < 500 || status > 599 || !uri || !network_url(uri)) return FALSE;
    // A server error in place of the page: not shown; the load fails and is tried again.
    self->server_status_ = status;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void WindowRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WindowRecovery*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    // `recovery_` learns whether the failure page or a real page committed. When it is no longer
    // failing, the retry timer stops.
    self->recovery_.committed(uri && is_load_failure_page(uri));
    if (!self->recovery_.failing()) self->disarm();
    // This runs for every network page that commits, not only for the first one after a failure.
    if (uri && network_url(uri) && self->page_up_) self->page_up_();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A navigation kept while the page was failing is made now that a page has finished loading.
    if (auto kept = self->recovery_.finished()) webkit_web_view_load_uri(view, kept->c_str());
  }
}

void WindowRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  // Only the change to available triggers a try, and `true` marks that try as one caused by the
  // network coming back.
  if (available) static_cast<WindowRecovery*>(data)->try_again(true);
}

gboolean WindowRecovery::on_timer(gpointer data) {
  auto* self = static_cast<WindowRecovery*>(data);
  // The source ends when this returns G_SOURCE_REMOVE, so the id is cleared first; otherwise
  // `disarm` would remove a source that is already going.
  self->timer_ = 0;
  self->try_again(false);
  return G_SOURCE_REMOVE;
}

void WindowRecovery::try_again(bool network_back) {
  auto url = recovery_.try_again(network_back);
  // When there is nothing to retry, any pending timer is left as it is.
  if (!url) return;
  // The pending timer is dropped so that it cannot start a second load while this one is under
  // way.
  disarm();
  webkit_web_view_load_uri(view_, url->c_str());
}

void WindowRecovery::arm(std::chrono::milliseconds delay) {
  disarm();
  // The delay is given in milliseconds and runs at default priority on the main context.
  timer_ = g_timeout_add(guint(delay.count()), &WindowRecovery::on_timer, this);
}

void WindowRecovery::disarm() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace qv::webshell::gtk

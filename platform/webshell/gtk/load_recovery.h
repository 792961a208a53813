// One web view's recovery from a page that did not load, on WebKitGTK: a network or server error
// on the main document shows the program's failure page (or, in a popup, nothing) and the page is
// tried again by itself on a growing delay and whenever GIO reports the network available.
// Navigations asked for meanwhile are kept and made once the page is up. Main thread only.
#pragma once

#include "platform/webshell/backend.h"
#include "platform/webshell/load_recovery.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace qv::webshell::gtk {

class WindowRecovery {
 public:
  // `shows_page`: the window shows the failure page while failing; a popup (no taskbar button)
  // stays as it is and retries quietly. `page_up` runs whenever a page of the network commits
  // here: the service answers, so the backend has its other failing windows try at once. The
  // failure page's content comes from `host` (the program's page), which outlives the window.
  WindowRecovery(WebKitWebView* view, bool shows_page, const BackendHost& host, std::function<void()> page_up);
  ~WindowRecovery();
  WindowRecovery(const WindowRecovery&) = delete;
  WindowRecovery& operator=(const WindowRecovery&) = delete;

  // The program asks to load `url`: true when it is kept for later (the page is failing).
  bool keep_navigation(const std::string& url) { return recovery_.keep_navigation(url); }
  // Tries the failing page now (nothing when the window is not failing).
  void try_now() { try_again(false); }
  // The failure page for this window, as the shell's scheme serves it.
  std::string page_html() const;

 private:
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean on_timer(gpointer self);

  void try_again(bool network_back);
  void arm(std::chrono::milliseconds delay);
  void disarm();

  WebKitWebView* view_;
  bool shows_page_;
  const BackendHost& host_;
  std::function<void()> page_up_;
  LoadRecovery recovery_;
  // A 5xx main document refused at its response: the load-failed that follows reports it.
  unsigned server_status_ = 0;
  guint timer_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
};

}  // namespace qv::webshell::gtk

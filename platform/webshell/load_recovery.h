// What a window does when its page does not load: the retry schedule, the turns of one window's
// recovery (try again, keep navigations for later, give them once the page is up), and the
// address of the failure page that a window shows meanwhile. The page's words and markup are the
// program's (ShellContext::load_failure_page). Pure logic; the backends drive it
// (gtk/load_recovery.h).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::webshell {

// The wait before the next try after `failures` failed tries in a row (1 for the first):
// 2 s, doubling, at most 60 s.
std::chrono::milliseconds retry_delay(unsigned failures);

// Why a page's main document did not load, as the failure page words it.
struct LoadFailure {
  enum class Kind {
    NoNetwork,    // the server's name cannot be resolved, or no route to it
    NoAnswer,     // refused, timed out, or the connection dropped
    ServerError,  // the server answered the document with a 5xx status
    Secure,       // the secure connection could not be made or checked
    Other,
  };
  Kind kind = Kind::Other;
  int http_status = 0;  // for ServerError
  std::string detail;   // the engine's own message, shown small under the plain words
};

// One window's recovery. Every turn is reported by the backend on the main thread; the answers
// say what to load. A window is "failing" from a failed load of its page until a document of
// the service commits again.
class LoadRecovery {
 public:
  // What to do after a failed load.
  struct AfterFailure {
    bool first;                          // the window was not failing: show the failure page now
    std::chrono::milliseconds retry_in;  // when to try again by itself
  };

  // The main document `url` failed to load (a network or server error).
  AfterFailure failed(std::string url, LoadFailure failure);
  // Time to try again (the timer, "Try again", or the network came back: `network_back` starts
  // the schedule over). The URL to load, or none when the window is not failing.
  std::optional<std::string> try_again(bool network_back);
  // A navigation asked for while failing is kept (the last one wins) and given by `finished`
  // once the page is up; false: not failing, navigate now.
  bool keep_navigation(std::string url);
  // A document committed: the failure page keeps the window failing, any other ends it.
  void committed(bool failure_page);
  // The page finished loading: the kept navigation, once the window is no longer failing.
  std::optional<std::string> finished();

  bool failing() const { return failing_; }
  const LoadFailure& last_failure() const { return failure_; }

 private:
  bool failing_ = false;
  unsigned failures_ = 0;
  std::string target_;
  LoadFailure failure_;
  std::optional<std::string> kept_;
};

// ---------------------------------------------------------------------------------------
// The failure page: local content of the shell's own scheme, served by the backend.

// "qvapp://localhost/load-failed", and the address its "Try again" control opens (the backend
// catches that navigation and tries again; the page needs no command for it).
std::string load_failure_page_url();
std::string load_failure_retry_url();
// Whether `url` is the failure page (a query or fragment after it allowed).
bool is_load_failure_page(std::string_view url);
bool is_load_failure_retry(std::string_view url);

// The failure page as the program words it. The backend serves `html` at load_failure_page_url()
// when a window first fails; a later failed try replaces no document, so `update_script` runs in
// the page on screen to show the new failure. Either left empty: the plain page's.
struct LoadFailurePage {
  std::function<std::string(const LoadFailure&)> html;
  std::function<std::string(const LoadFailure&)> update_script;
};

// The page of a shell whose program gives none: the engine's message and a link that tries
// again, with no words of the shell's own.
std::string plain_load_failure_page_html(const LoadFailure& failure);
std::string plain_load_failure_update_script(const LoadFailure& failure);

// `text` as HTML character data or a quoted attribute's value.
std::string escape_html(std::string_view text);

// What the page may call is a column of the shell's command table (commands/command_table.h).

}  // namespace qv::webshell

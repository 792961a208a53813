// A window's recovery from a page that did not load, and the failure page's address.
#include "platform/webshell/load_recovery.h"

#include "platform/webshell/shell.h"

#include <algorithm>
#include <utility>

namespace qv::webshell {

namespace {

// Retry delays start at 2 s and double up to the 60 s cap.
constexpr std::chrono::milliseconds kFirstDelay{2000};
constexpr std::chrono::milliseconds kLongestDelay{60000};
constexpr std::string_view kPagePath = "/load-failed";
constexpr std::string_view kRetryPath = "/load-failed/retry";

std::string local_url(std::string_view path) { return std::string(kAppScheme) + "://localhost" + std::string(path); }

// `url` is the local address `path`, with nothing after it but a query or a fragment.
bool is_local(std::string_view url, std::string_view path) {
  const std::string base = local_url(path);
  if (!url.starts_with(base)) return false;
  // With this test, the retry address counts as separate from the failure page, because the next
  // character there is '/'. An address like "/load-failed?x" still matches the failure page.
  return url.size() == base.size() || url[base.size()] == '?' || url[base.size()] == '#';
}

// A JavaScript string literal of UTF-8 text (invalid bytes become U+FFFD).
std::string js_string(std::string_view text) {
  // ensure_ascii is off and the replace handler is used, so invalid UTF-8 becomes U+FFFD instead
  // of throwing.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::chrono::milliseconds retry_delay(unsigned failures) {
  std::chrono::milliseconds delay = kFirstDelay;
  // Zero or one failure gives 2000 ms, two give 4000 and three give 8000. Six give 64000, which
  // min caps at 60000. The loop stops at the cap, so doubling never overflows.
  for (unsigned i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

LoadRecovery::AfterFailure LoadRecovery::failed(std::string url, LoadFailure failure) {
  const bool first = !failing_;
  failing_ = true;
  target_ = std::move(url);
  failure_ = std::move(failure);
  // The count saturates at the largest unsigned value instead of wrapping to 0.
  if (failures_ < ~0u) ++failures_;
  return {first, retry_delay(failures_)};
}

std::optional<std::string> LoadRecovery::try_again(bool network_back) {
  if (!failing_) return std::nullopt;
  // A returning network resets the count, so the next failure waits 2 s again.
  if (network_back) failures_ = 0;
  return target_;
}

bool LoadRecovery::keep_navigation(std::string url) {
  if (!failing_) return false;
  // A navigation made while failing is kept for finished() to hand back. A newer one replaces it.
  kept_ = std::move(url);
  return true;
}

void LoadRecovery::committed(bool failure_page) {
  // Committing the failure page keeps the failing state. Only a real page ends it.
  if (failure_page || !failing_) return;
  failing_ = false;
  failures_ = 0;
  target_.clear();
}

std::optional<std::string> LoadRecovery::finished() {
  if (failing_) return std::nullopt;
  // The kept navigation is returned once and cleared.
  return std::exchange(kept_, std::nullopt);
}

std::string load_failure_page_url() { return local_url(kPagePath); }
std::string load_failure_retry_url() { return local_url(kRetryPath); }
bool is_load_failure_page(std::string_view url) { return is_local(url, kPagePath); }
bool is_load_failure_retry(std::string_view url) { return is_local(url, kRetryPath); }

// Escapes the five characters that matter in HTML text and attribute values.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string plain_load_failure_page_html(const LoadFailure& failure) {
  // The detail is HTML-escaped. The link's target is the address that is_load_failure_retry
  // recognises.
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<p id=\"detail\">" +
         escape_html(failure.detail) + "</p>\n<p><a href=\"" + load_failure_retry_url() +
         "\">&#x21BB;</a></p>\n</body>\n</html>\n";
}

std::string plain_load_failure_update_script(const LoadFailure& failure) {
  // js_string quotes the detail as a JSON string literal, which is also a valid JavaScript string.
  return "(function () { var d = document.getElementById(\"detail\"); if (d) d.textContent = " +
         js_string(failure.detail) + "; })();";
}

}  // namespace qv::webshell

// A window's recovery from a page that did not load, and the shell's failure page.
#include "platform/webshell/load_recovery.h"

#include "platform/webshell/shell.h"

#include <algorithm>
#include <utility>

namespace qv::webshell {

namespace {

constexpr std::chrono::milliseconds kFirstDelay{2000};
constexpr std::chrono::milliseconds kLongestDelay{60000};
constexpr std::string_view kPagePath = "/load-failed";
constexpr std::string_view kRetryPath = "/load-failed/retry";

std::string local_url(std::string_view path) { return std::string(kAppScheme) + "://localhost" + std::string(path); }

// `url` is the local address `path`, with nothing after it but a query or a fragment.
bool is_local(std::string_view url, std::string_view path) {
  const std::string base = local_url(path);
  if (!url.starts_with(base)) return false;
  return url.size() == base.size() || url[base.size()] == '?' || url[base.size()] == '#';
}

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

// The program's texts are Russian (its users' language), like the tray menu's.
struct Words {
  std::string heading;
  std::string reason;
};

Words words_for(std::string_view name, const LoadFailure& f) {
  const std::string n(name);
  switch (f.kind) {
    case LoadFailure::Kind::NoNetwork:
      return {"Нет подключения к сети", "Не удалось найти сервер " + n + ". Проверьте подключение к интернету."};
    case LoadFailure::Kind::NoAnswer: return {"Сервер не отвечает", "Не удалось подключиться к серверу " + n + "."};
    case LoadFailure::Kind::ServerError:
      return {"Сервер временно недоступен", "Сервер " + n + " ответил ошибкой " + std::to_string(f.http_status) + "."};
    case LoadFailure::Kind::Secure:
      return {"Не удалось установить защищённое соединение",
              "Подключение к серверу " + n + " не прошло проверку безопасности."};
    case LoadFailure::Kind::Other: break;
  }
  return {"Не удалось открыть " + n, "Страница не загрузилась."};
}

// The page. The "Try again" button sits in the middle of the window (the message above it, the
// engine's own words below), so a person and a test alike find it in the same place.
constexpr std::string_view kPageHead = R"html(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>@NAME@</title>
<style>
:root { color-scheme: dark; }
html, body { height: 100%; margin: 0; }
body { font: 14px/1.5 system-ui, sans-serif; background: #15181d; color: #e6e8eb; overflow: hidden;
       user-select: none; cursor: default; }
.titlebar { position: absolute; top: 0; left: 0; right: 0; height: 32px; display: flex; background: #0b0d10; }
.titlebar .drag { flex: 1; display: flex; align-items: center; padding: 0 12px; font-weight: 600; }
.titlebar button { width: 46px; height: 32px; border: 0; padding: 0; background: transparent; color: inherit;
                   font-size: 14px; }
.titlebar button:hover { background: #2a2f37; }
.titlebar button.close:hover { background: #c42b1c; }
.message { position: absolute; left: 0; right: 0; bottom: calc(50% + 36px); padding: 0 32px; text-align: center; }
h1 { font-size: 20px; font-weight: 600; margin: 0 0 6px; }
p { margin: 0; color: #c3c9d1; }
#retry { position: absolute; left: calc(50% - 90px); top: calc(50% - 20px); width: 180px; height: 40px;
         box-sizing: border-box; display: flex; align-items: center; justify-content: center;
         background: #2f6fde; border: 2px solid #2f6fde; border-radius: 6px; color: #fff; font-size: 14px;
         text-decoration: none; }
#retry:hover, #retry:focus-visible { border-color: #a9c6ff; outline: none; }
#retry.busy { pointer-events: none; }
.detail { position: absolute; left: 0; right: 0; top: calc(50% + 36px); padding: 0 32px; text-align: center;
          color: #8a94a3; font-size: 12px; user-select: text; word-break: break-word; }
</style>
</head>
<body>
<div class="titlebar">
  <div class="drag" data-quorvella-drag-region>@NAME@</div>
  <button id="minimize" title="Свернуть">&#x2013;</button>
  <button id="maximize" title="Развернуть">&#x25A1;</button>
  <button id="close" class="close" title="Закрыть">&#x2715;</button>
</div>
)html";

constexpr std::string_view kPageScript = R"html(<script>
"use strict";
(function () {
  function call(command) {
    if (window.quorvella) window.quorvella.invoke("plugin:window|" + command).catch(function () {});
  }
  document.getElementById("minimize").onclick = function () { call("minimize"); };
  document.getElementById("maximize").onclick = function () { call("toggle_maximize"); };
  // A close request: the program decides what it means (the main window only hides).
  document.getElementById("close").onclick = function () { call("close"); };
  var retry = document.getElementById("retry");
  retry.onclick = function () {
    retry.classList.add("busy");
    retry.textContent = "Подключение…";
  };
  // The shell shows a later failure here without reloading the page.
  window.__quorvellaLoadFailed = function (text) {
    document.getElementById("heading").textContent = text.heading;
    document.getElementById("reason").textContent = text.reason;
    document.getElementById("detail").textContent = text.detail;
    retry.classList.remove("busy");
    retry.textContent = "Повторить";
  };
})();
</script>
</body>
</html>
)html";

constexpr std::string_view kAutomatic = "Подключение восстановится само, как только сервер станет доступен.";

std::string replace_name(std::string_view text, std::string_view name) {
  std::string out(text);
  const std::string escaped = escape_html(name);
  static constexpr std::string_view kMark = "@NAME@";
  for (size_t at = out.find(kMark); at != std::string::npos; at = out.find(kMark, at + escaped.size()))
    out.replace(at, kMark.size(), escaped);
  return out;
}

// A JavaScript string literal of UTF-8 text (invalid bytes become U+FFFD).
std::string js_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::chrono::milliseconds retry_delay(unsigned failures) {
  std::chrono::milliseconds delay = kFirstDelay;
  for (unsigned i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

LoadRecovery::AfterFailure LoadRecovery::failed(std::string url, LoadFailure failure) {
  const bool first = !failing_;
  failing_ = true;
  target_ = std::move(url);
  failure_ = std::move(failure);
  if (failures_ < ~0u) ++failures_;
  return {first, retry_delay(failures_)};
}

std::optional<std::string> LoadRecovery::try_again(bool network_back) {
  if (!failing_) return std::nullopt;
  if (network_back) failures_ = 0;
  return target_;
}

bool LoadRecovery::keep_navigation(std::string url) {
  if (!failing_) return false;
  kept_ = std::move(url);
  return true;
}

void LoadRecovery::committed(bool failure_page) {
  if (failure_page || !failing_) return;
  failing_ = false;
  failures_ = 0;
  target_.clear();
}

std::optional<std::string> LoadRecovery::finished() {
  if (failing_) return std::nullopt;
  return std::exchange(kept_, std::nullopt);
}

std::string load_failure_page_url() { return local_url(kPagePath); }
std::string load_failure_retry_url() { return local_url(kRetryPath); }
bool is_load_failure_page(std::string_view url) { return is_local(url, kPagePath); }
bool is_load_failure_retry(std::string_view url) { return is_local(url, kRetryPath); }

std::string load_failure_page_html(std::string_view product_name, const LoadFailure& failure) {
  const Words w = words_for(product_name, failure);
  std::string html = replace_name(kPageHead, product_name);
  html += "<div class=\"message\">\n  <h1 id=\"heading\">" + escape_html(w.heading) + "</h1>\n  <p id=\"reason\">" +
          escape_html(w.reason) + "</p>\n  <p>" + std::string(kAutomatic) + "</p>\n</div>\n";
  html += "<a id=\"retry\" role=\"button\" href=\"" + load_failure_retry_url() + "\">Повторить</a>\n";
  html += "<div class=\"detail\" id=\"detail\">" + escape_html(failure.detail) + "</div>\n";
  html += kPageScript;
  return html;
}

std::string load_failure_update_script(std::string_view product_name, const LoadFailure& failure) {
  const Words w = words_for(product_name, failure);
  return "window.__quorvellaLoadFailed && window.__quorvellaLoadFailed({heading: " + js_string(w.heading) +
         ", reason: " + js_string(w.reason) + ", detail: " + js_string(failure.detail) + "});";
}

}  // namespace qv::webshell

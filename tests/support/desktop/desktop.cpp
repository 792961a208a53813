/*
 * Implements the desktop test harness: environment paths, fresh scratch folders, polling, starting
 * the dev service, loopback HTTP, the remote control, screenshots and app launching. Control keeps
 * one cache of reports per page client and grows it with fetch, which asks only for reports past
 * the cache's size. invoke, invoke_raw, listen and eval post a job, read its id, then await_answer
 * scans the cache for a report with that id and long-polls until one appears. ClientDesk::open
 * starts the service, resets the control and opens the display in that order. launch then starts
 * the client and waits for its "chat" page.
 */
#include "tests/support/desktop/desktop.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qv::e2e {
namespace fs = std::filesystem;

namespace {
// Gives the variable's value only when it is set and non-empty; an empty variable falls back just
// as an unset one does.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
}  // namespace

// The environment wins over the built-in default, so a run can point at another tree without
// rebuilding.
std::string source_dir() { return env_or("QV_SOURCE_DIR", QV_DEFAULT_SOURCE_DIR); }
std::string binary_dir() { return env_or("QV_BINARY_DIR", QV_DEFAULT_BINARY_DIR); }
// These program paths are fixed at build time and cannot be overridden from the environment.
std::string devservice_path() { return QV_DEVSERVICE_PATH; }
std::string testhost_path() { return QV_TESTHOST_PATH; }
std::string dev_client_path() { return QV_DEV_CLIENT_PATH; }

Result<std::string> display() {
  const char* d = std::getenv("DISPLAY");
  // Unset and empty DISPLAY both give the error.
  if (!d || !*d)
    return std::unexpected(
        "DISPLAY is not set: this test needs the test desktop (run it through scripts/test, or "
        "`source scripts/desktop-env; desktop_start` first)");
  return std::string(d);
}

Result<std::string> scratch_dir(std::string_view name) {
  fs::path dir = fs::path(binary_dir()) / "e2e-tmp" / std::string(name);
  std::error_code ec;
  // Removes whatever an earlier run left under this name before recreating it, so the folder
  // starts empty.
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot make " + dir.string() + ": " + ec.message());
  return dir.string();
}

// done() is checked before the deadline, so a condition that already holds returns true even with
// a zero timeout. With a 50 ms timeout the checks fall near 0, 20, 40 and 60 ms before false is
// returned.
bool wait_until(const std::function<bool()>& done, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(20));
  }
}

// ---------------------------------------------------------------------------------------

std::string DevService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
// Same port and server, but a different host name, so a browser treats it as a separate origin.
std::string DevService::second_origin() const { return "http://localhost:" + std::to_string(port_); }

Result<DevService> DevService::start(int port) {
  // A fixed port may be held by another run's service for a while: wait for it, up to a minute.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Each round spawns a new process; the failed one from the round before is ended when `p` goes
    // out of scope.
    auto p = Process::spawn(
        {.argv = {devservice_path(), "--port", std::to_string(port), "--pages", source_dir() + "/devservice/pages"}});
    if (!p) return std::unexpected("dev service: " + p.error());
    auto line = p->wait_for_line("listening on ", Millis(10000));
    if (line) {
      try {
        // With port 0 the service's own line tells the port it got: "listening on 47800" is cut
        // after "on " and std::stoi gives 47800. A non-numeric tail makes stoi throw, which
        // becomes the error below.
        return DevService(std::move(*p), std::stoi(line->substr(line->find("on ") + 3)));
      } catch (...) {
        return std::unexpected("dev service: unexpected line \"" + *line + "\"");
      }
    }
    (void)p->wait(Millis(2000));
    std::this_thread::sleep_for(Millis(50));  // the rest of its error output
    const bool busy = p->stderr_text().find("cannot bind") != std::string::npos;
    // Retries only a fixed port that is busy. Port 0 or any other failure fails at once, as does
    // the one-minute deadline.
    if (!busy || port == 0 || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("dev service did not start: " + line.error());
    std::this_thread::sleep_for(Millis(500));
  }
}

namespace {
// Splits the read timeout into seconds and microseconds: 35000 ms gives 35 s and 0 µs, 1500 ms
// gives 1 s and 500000 µs. The connection timeout is always 5 s.
[[nodiscard]] Result<HttpReply> http_call(int port, std::string_view path, const std::string* body, Millis timeout) {
  httplib::Client client("127.0.0.1", port);
  auto secs = timeout.count() / 1000;
  auto usecs = (timeout.count() % 1000) * 1000;
  client.set_read_timeout(secs, usecs);
  client.set_connection_timeout(5, 0);
  // A non-null body means POST with a JSON content type; null means GET.
  auto res = body ? client.Post(std::string(path), *body, "application/json") : client.Get(std::string(path));
  // Only transport failures are errors here; any HTTP status, 500 included, comes back as a reply.
  if (!res)
    return std::unexpected(std::string(body ? "POST " : "GET ") + std::string(path) + " on port " +
                           std::to_string(port) + ": " + httplib::to_string(res.error()));
  return HttpReply{res->status, res->body};
}

// Accepts only status 200. Parsing does not throw: invalid JSON gives a discarded value, which
// becomes an error quoting the body.
[[nodiscard]] Result<Json> json_of(const Result<HttpReply>& reply, std::string_view what) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200)
    return std::unexpected(std::string(what) + ": HTTP " + std::to_string(reply->status) + " " + reply->body);
  Json j = Json::parse(reply->body, nullptr, false);
  if (j.is_discarded()) return std::unexpected(std::string(what) + ": answer is no JSON: " + reply->body);
  return j;
}

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '.': "a b" becomes
// "a%20b". buf holds '%', two hex digits and the terminator.
std::string quote(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
      out += c;
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}
}  // namespace

Result<HttpReply> http_get(int port, std::string_view path, Millis timeout) {
  return http_call(port, path, nullptr, timeout);
}
Result<HttpReply> http_post(int port, std::string_view path, std::string_view json_body, Millis timeout) {
  // Copied so that http_call can take a pointer, whose non-null value selects POST.
  std::string body(json_body);
  return http_call(port, path, &body, timeout);
}

// ---------------------------------------------------------------------------------------

Result<> Control::fetch(std::string_view target, Millis wait) {
  // operator[] creates an empty cache for a target not seen before. Its size is the since= index,
  // so only reports not yet held are asked for.
  auto& seen = seen_[std::string(target)];
  auto j =
      json_of(http_get(port_, "/control/reports?client=" + quote(target) + "&since=" + std::to_string(seen.size()) +
                                  "&wait=" + std::to_string(wait.count())),
              "reports");
  if (!j) return std::unexpected(j.error());
  // Appending in arrival order keeps the cache's size equal to the index of the next report to
  // fetch.
  for (auto& r : (*j)["reports"]) seen.push_back(r);
  return {};
}

Result<std::vector<Json>> Control::reports(std::string_view target) {
  // Fetches without waiting, then returns a copy of the whole cache.
  if (auto r = fetch(target, Millis(0)); !r) return std::unexpected(r.error());
  return seen_[std::string(target)];
}

size_t Control::mark(std::string_view target) {
  (void)fetch(target, Millis(0));
  return seen_[std::string(target)].size();
}

Result<> Control::reset() {
  // Local caches are dropped together with the server's state, so since= indices restart from 0.
  seen_.clear();
  auto j = json_of(http_post(port_, "/control/reset", "{}"), "reset");
  if (!j) return std::unexpected(j.error());
  return {};
}

Result<> Control::wait_for_client(std::string_view target, Millis timeout, std::string_view url_part) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last = "nothing";
  for (;;) {
    // Each round waits up to 200 ms for new reports; that wait is the loop's only pause.
    if (auto r = fetch(target, Millis(200)); !r) return r;
    bool hello = false;
    // Every round rescans all reports. `last` ends as the URL of the newest hello, for the timeout
    // message.
    for (const auto& rep : seen_[std::string(target)]) {
      if (rep.value("kind", "") != "hello") continue;
      std::string url = rep.value("url", "");
      last = "a page at " + url;
      if (url_part.empty() || url.find(url_part) != std::string::npos) hello = true;
    }
    if (hello) {
      auto clients = json_of(http_get(port_, "/control/clients"), "clients");
      if (!clients) return std::unexpected(clients.error());
      // A hello alone is not enough: the client must also be listed and idle under 15 s. idleMs
      // 300 passes and 20000 keeps waiting. A missing idleMs defaults to 1 << 30 and fails.
      if (clients->contains(target) && (*clients)[std::string(target)].value("idleMs", 1 << 30) < 15000) return {};
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("page client \"" + std::string(target) + "\" did not load" +
                             (url_part.empty() ? "" : " a URL containing \"" + std::string(url_part) + "\"") +
                             " within " + std::to_string(timeout.count()) + " ms (saw " + last + ")");
  }
}

Result<Answer> Control::await_answer(std::string_view target, uint64_t id, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // `i` survives across rounds, so each report is examined once even as the cache grows.
  size_t i = 0;
  for (;;) {
    auto& seen = seen_[std::string(target)];
    for (; i < seen.size(); ++i) {
      const Json& r = seen[i];
      // Skips reports without a numeric id equal to the job's, such as hellos and events.
      if (!r.contains("id") || !r["id"].is_number() || r["id"].get<uint64_t>() != id) continue;
      Answer a;
      // A missing or false "ok" counts as a rejection.
      a.resolved = r.value("ok", false);
      if (a.resolved)
        a.value = r.contains("value") ? r["value"] : Json();
      else
        a.error = r.contains("error") && r["error"].is_string() ? r["error"].get<std::string>()
                                                                : r.value("error", Json()).dump();
      return a;
    }
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected("page client \"" + std::string(target) + "\" gave no answer to job " + std::to_string(id) +
                             " within " + std::to_string(timeout.count()) + " ms (is the page loaded and polling?)");
    // Each long poll waits at most 5 s, keeping every request well under the 35 s read timeout and
    // rechecking the deadline at least that often.
    if (auto r = fetch(target, std::min(left, Millis(5000))); !r) return std::unexpected(r.error());
  }
}

namespace {
[[nodiscard]] Result<uint64_t> job_id(const Result<HttpReply>& reply) {
  auto j = json_of(reply, "control job");
  if (!j) return std::unexpected(j.error());
  return (*j)["id"].get<uint64_t>();
}
}  // namespace

Result<Answer> Control::invoke(std::string_view target, std::string_view command, const Json& args, Millis timeout) {
  // Refreshing first means a connection failure is reported before any job is queued.
  if (auto r = fetch(target, Millis(0)); !r) return std::unexpected(r.error());
  Json job{{"target", target}, {"command", command}, {"args", args}};
  auto id = job_id(http_post(port_, "/control/invoke", job.dump()));
  if (!id) return std::unexpected(id.error());
  return await_answer(target, *id, timeout);
}

Result<Answer> Control::invoke_raw(std::string_view target, std::string_view command, const std::vector<uint8_t>& body,
                                   Millis timeout) {
  // Standard Base64 encoding, three bytes to four characters with '=' padding. The single byte
  // 0x4D gives n = 0x4D0000, indices 19 and 16, hence "TQ==". An empty body gives an empty string.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < body.size(); i += 3) {
    uint32_t n = uint32_t(body[i]) << 16;
    if (i + 1 < body.size()) n |= uint32_t(body[i + 1]) << 8;
    if (i + 2 < body.size()) n |= body[i + 2];
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += i + 1 < body.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += i + 2 < body.size() ? kAlphabet[n & 63] : '=';
  }
  if (auto r = fetch(target, Millis(0)); !r) return std::unexpected(r.error());
  Json job{{"target", target}, {"command", command}, {"rawBase64", b64}};
  auto id = job_id(http_post(port_, "/control/invoke", job.dump()));
  if (!id) return std::unexpected(id.error());
  return await_answer(target, *id, timeout);
}

Result<> Control::listen(std::string_view target, std::string_view event, Millis timeout) {
  if (auto r = fetch(target, Millis(0)); !r) return std::unexpected(r.error());
  auto id = job_id(http_post(port_, "/control/listen", Json{{"target", target}, {"event", event}}.dump()));
  if (!id) return std::unexpected(id.error());
  auto a = await_answer(target, *id, timeout);
  if (!a) return std::unexpected(a.error());
  // Only the outcome matters; a resolved listen's value is dropped.
  if (!a->resolved) return std::unexpected("listen for \"" + std::string(event) + "\" rejected: " + a->error);
  return {};
}

Result<Json> Control::eval(std::string_view target, std::string_view script, Millis timeout) {
  if (auto r = fetch(target, Millis(0)); !r) return std::unexpected(r.error());
  auto id = job_id(http_post(port_, "/control/script", Json{{"target", target}, {"script", script}}.dump()));
  if (!id) return std::unexpected(id.error());
  auto a = await_answer(target, *id, timeout);
  if (!a) return std::unexpected(a.error());
  if (!a->resolved) return std::unexpected("script failed: " + a->error);
  // A resolved answer without "value" gives null here.
  return a->value;
}

Result<Json> Control::wait_event(std::string_view target, std::string_view event, Millis timeout, size_t from) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A `from` beyond the cache's size just waits for later reports.
  size_t i = from;
  for (;;) {
    auto& seen = seen_[std::string(target)];
    for (; i < seen.size(); ++i)
      if (seen[i].value("kind", "") == "event" && seen[i].value("event", "") == event) return seen[i]["payload"];
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected("page client \"" + std::string(target) + "\" received no \"" + std::string(event) +
                             "\" event within " + std::to_string(timeout.count()) + " ms");
    if (auto r = fetch(target, std::min(left, Millis(5000))); !r) return std::unexpected(r.error());
  }
}

// ---------------------------------------------------------------------------------------

Result<std::string> screenshot(std::string_view name, std::string_view display_name) {
  // A named display skips the DISPLAY check altogether.
  auto d = display_name.empty() ? display() : Result<std::string>(std::string(display_name));
  if (!d) return d;
  fs::path dir = fs::path(binary_dir()) / "screenshots";
  std::error_code ec;
  // A creation error is ignored here; it shows up as import's failure below.
  fs::create_directories(dir, ec);
  std::string path = (dir / (std::string(name) + ".png")).string();
  // ImageMagick's import captures the root window of the chosen display into the PNG and has 20 s
  // to finish.
  auto p = Process::spawn({.argv = {"/usr/bin/import", "-window", "root", path}, .env = {{"DISPLAY", *d}}});
  if (!p) return std::unexpected("screenshot: " + p.error());
  auto code = p->wait(Millis(20000));
  if (!code) return std::unexpected("screenshot: " + code.error());
  if (*code != 0)
    return std::unexpected("screenshot: import exited with " + std::to_string(*code) + ": " + p->stderr_text());
  return path;
}

std::map<std::string, std::string> app_env(const std::string& scratch) {
  // Every per-user location points inside the scratch folder, so the child reads and writes no
  // real user state.
  return {
      {"HOME", scratch},
      {"XDG_CONFIG_HOME", scratch + "/config"},
      {"XDG_DATA_HOME", scratch + "/data"},
      {"XDG_CACHE_HOME", scratch + "/cache"},
      {"XDG_STATE_HOME", scratch + "/state"},
      {"XDG_RUNTIME_DIR", scratch + "/runtime"},
      // No GPU under Xvfb: WebKit draws without accelerated compositing.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      // GTK's accessibility bus is not running on the test desktop.
      {"NO_AT_BRIDGE", "1"},
  };
}

Result<App> launch_app(std::string_view name, std::vector<std::string> argv,
                       std::map<std::string, std::string> extra_env, std::string_view title_part, Millis timeout) {
  auto d = display();
  if (!d) return std::unexpected(d.error());
  auto scratch = scratch_dir(name);
  if (!scratch) return std::unexpected(scratch.error());
  std::error_code ec;
  fs::create_directories(*scratch + "/runtime", ec);
  // The runtime folder is restricted to its owner, as the XDG base directory rules require.
  fs::permissions(*scratch + "/runtime", fs::perms::owner_all, ec);
  auto env = app_env(*scratch);
  // Entries in extra_env replace app_env's values for the same key.
  for (auto& [k, v] : extra_env) env[k] = v;
  auto p = Process::spawn({.argv = std::move(argv), .env = std::move(env)});
  if (!p) return std::unexpected(p.error());
  auto x = Display::open();
  if (!x) return std::unexpected(x.error());
  // The window is matched to the child by its pid, so windows of other programs are never picked.
  auto w = x->wait_for_window(p->pid(), title_part, timeout);
  if (!w) {
    std::string err = p->stderr_text();
    // Keeps only the last 3000 characters of stderr, where the cause is most likely to be.
    if (err.size() > 3000) err = err.substr(err.size() - 3000);
    return std::unexpected(w.error() + (p->running() ? "" : " (the program has exited)") + "\n  stderr: " + err);
  }
  return App{std::move(*p), *w};
}

Result<ClientDesk> ClientDesk::open() {
  auto d = display();
  if (!d) return std::unexpected(d.error());
  std::string client = dev_client_path();
  // Checked before the service starts, so a build without the client fails without spawning
  // anything.
  if (client.empty()) return std::unexpected(std::string("this build has no client of the dev origin"));
  auto service = DevService::start();
  if (!service) return std::unexpected(service.error());
  Control control(service->port());
  // Clears reports and jobs left on the service, so this desk sees only its own client's traffic.
  if (auto reset = control.reset(); !reset) return std::unexpected(reset.error());
  auto x = Display::open();
  if (!x) return std::unexpected(x.error());
  return ClientDesk{std::move(client), std::move(*service), std::move(control), std::move(*x)};
}

Result<App> ClientDesk::launch(std::string_view name, std::vector<std::string> extra_args, Millis timeout,
                               std::map<std::string, std::string> extra_env) {
  std::vector<std::string> argv{client};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // Any window of the client will do, since the title filter is empty.
  auto app = launch_app(name, std::move(argv), std::move(extra_env), {}, timeout);
  if (!app) return app;
  // Readiness gets the same timeout again, so a launch can take up to twice `timeout`. On failure
  // `app` is dropped, which ends the client.
  if (auto ready = control.wait_for_client("chat", timeout); !ready) return std::unexpected(ready.error());
  return app;
}

}  // namespace qv::e2e

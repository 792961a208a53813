/*
 * Builds the dev service's HTTP server: static page files, the remote-control endpoints that pass
 * jobs and reports through the ControlHub, and the update routes registered from their own module.
 * The constructor sets the thread pool and socket options and registers every route, so all
 * handlers exist before bind() and serve() run. A test posts a job to /control/invoke,
 * /control/listen or /control/script; the page picks it up from /control/poll and posts answers to
 * /control/report; the test reads them from /control/reports. JSON answers here carry
 * Cache-Control: no-store.
 */
#include "devservice/server.h"

#include "devservice/updates/update_routes.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace qv::devservice {
namespace {

// The service's page paths and the files that play them.
struct PageRoute {
  const char* path;
  const char* file;
};
// Each path is a regular expression that must match the whole request path, so "/" serves only the
// root and "/chat/.*" any path below /chat.
constexpr PageRoute kPages[] = {
    {"/chat", "chat.html"},
    {"/chat/.*", "chat.html"},  // deep-link targets such as /chat/42
    {"/desktop-notification", "notification.html"},
    {"/desktop-tray", "tray.html"},
    {"/", "index.html"},
};

// Chooses the type from the name's ending alone; any other ending, such as ".txt", falls back to a
// generic binary type.
std::string mime_for(const std::string& name) {
  auto ends = [&](std::string_view ext) { return name.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Reads the whole file as raw bytes; gives false only when the file cannot be opened, for example
// when it is missing.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// A static file name: letters, digits, '-', '_' and one '.', so no request reaches outside the folder.
bool safe_name(const std::string& name) {
  // A leading dot rejects hidden names; the character set keeps '/' out and the ".." check rejects
  // "a..b", while "app.min.js" passes.
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(
             name.begin(), name.end(),
             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }) &&
         name.find("..") == std::string::npos;
}

// The wait query is in milliseconds; text stol cannot parse falls back, and the result is clamped,
// so wait=99999 waits 30 s and wait=-5 returns at once.
std::chrono::milliseconds wait_param(const httplib::Request& req, long fallback_ms) {
  long ms = fallback_ms;
  if (req.has_param("wait")) {
    try {
      ms = std::stol(req.get_param_value("wait"));
    } catch (...) {
      ms = fallback_ms;
    }
  }
  return std::chrono::milliseconds(std::clamp(ms, 0L, 30000L));
}

// The status is set here as well, so callers pass 400 and similar codes through this one helper.
void send_json(httplib::Response& res, const Json& value, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(value.dump(), "application/json");
}

// Every error answer has the shape {"error": text}.
void send_error(httplib::Response& res, int status, const std::string& text) {
  send_json(res, Json{{"error", text}}, status);
}

}  // namespace

DevServer::DevServer(ServerOptions options) : options_(std::move(options)) {
  // Every open page holds one long poll; leave room for them and the tests' own requests.
  server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  // The library's default shares the port (SO_REUSEPORT) with any other server bound to it, which
  // would split the tests' requests between two services; a port in use must be an error instead.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    // SO_REUSEADDR still lets a restarted service bind a port whose old connections linger.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  add_routes();
  // The update routes share this server and its 48-thread pool; an empty fixtures_dir makes them
  // use their built-in default folder.
  register_update_routes(server_, UpdateRoutesOptions{options_.fixtures_dir});
}

// Stops the listen loop if it is still running before server_ is destroyed.
DevServer::~DevServer() { stop(); }

std::expected<int, std::string> DevServer::bind() {
  // Port 0 lets the system choose a free port; the chosen one is returned so main can print it.
  if (options_.port == 0) {
    int port = server_.bind_to_any_port(options_.host.c_str());
    if (port <= 0) return std::unexpected("cannot bind " + options_.host);
    return port;
  }
  if (!server_.bind_to_port(options_.host.c_str(), options_.port))
    return std::unexpected("cannot bind " + options_.host + ":" + std::to_string(options_.port));
  return options_.port;
}

// Blocks accepting on the socket bound by bind(); without a bind first there is no socket to
// serve.
void DevServer::serve() { server_.listen_after_bind(); }

void DevServer::stop() {
  // stop() only acts while the server is running, so a call from both the signal thread and the
  // destructor reaches httplib once per run.
  if (server_.is_running()) server_.stop();
}

void DevServer::add_routes() {
  // The name is checked before any read; a bad name and a missing file both give the same plain
  // 404.
  auto serve_file = [this](const std::string& name, httplib::Response& res) {
    std::string body;
    if (!safe_name(name) || !read_file(options_.pages_dir + "/" + name, body)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(body), mime_for(name).c_str());
  };

  for (const PageRoute& page : kPages) {
    std::string file = page.file;
    // Each handler captures its own copy of the file name.
    server_.Get(page.path,
                [serve_file, file](const httplib::Request&, httplib::Response& res) { serve_file(file, res); });
  }
  // The pattern excludes '/', and safe_name further limits the captured name before it is joined
  // to pages_dir.
  server_.Get(R"(/static/([^/]+))",
              [serve_file](const httplib::Request& req, httplib::Response& res) { serve_file(req.matches[1], res); });

  // --- remote control ---
  // A job for a page: the body names the target client and the given text fields; `extra`
  // fields are passed on when present.
  auto job_route = [this](const char* path, const char* kind, std::vector<std::string> required,
                          std::vector<std::string> extra, std::string usage) {
    // The handler captures the field lists by value, so they outlive this call of job_route.
    server_.Post(path, [this, kind, required, extra, usage](const httplib::Request& req, httplib::Response& res) {
      // Parsing without exceptions turns a malformed body into a discarded value, which fails
      // is_object and so gets the same 400 as a missing field.
      Json body = Json::parse(req.body, nullptr, false);
      bool ok = body.is_object() && body.contains("target") && body["target"].is_string();
      // Each required field must be text: {"target": "a", "command": 5} is answered with 400 and
      // the usage text.
      for (const auto& field : required) ok = ok && body.contains(field) && body[field].is_string();
      if (!ok) return send_error(res, 400, "expected " + usage);
      Json job{{"kind", kind}};
      for (const auto& field : required) job[field] = body[field];
      // Extra fields are copied with any JSON type; absent ones are left out of the job.
      for (const auto& field : extra)
        if (body.contains(field)) job[field] = body[field];
      // The answer is {"id": n}, the id the hub gave the queued job.
      send_json(res, Json{{"id", hub_.enqueue(body["target"].get<std::string>(), std::move(job))}});
    });
  };
  job_route("/control/invoke", "invoke", {"command"}, {"args", "rawBase64"},
            "{\"target\": text, \"command\": text, \"args\"?: value, \"rawBase64\"?: text}");
  job_route("/control/listen", "listen", {"event"}, {}, "{\"target\": text, \"event\": text}");
  job_route("/control/script", "script", {"script"}, {}, "{\"target\": text, \"script\": text}");
  server_.Get("/control/poll", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("client")) return send_error(res, 400, "missing client");
    // A page waits up to 10 s by default; the answer is whatever the hub takes, possibly no jobs.
    send_json(res, hub_.take_jobs(req.get_param_value("client"), wait_param(req, 10000)));
  });
  server_.Post("/control/report", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("client")) return send_error(res, 400, "missing client");
    Json body = Json::parse(req.body, nullptr, false);
    // Any JSON value is accepted as a report, objects or not; only unparsable bodies are refused.
    if (body.is_discarded()) return send_error(res, 400, "report is no JSON");
    hub_.add_report(req.get_param_value("client"), std::move(body));
    send_json(res, Json{{"ok", true}});
  });
  server_.Get("/control/reports", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("client")) return send_error(res, 400, "missing client");
    // Without since, reading starts at index 0 and so returns every report; a non-numeric since is
    // a 400 rather than a fallback.
    size_t since = 0;
    if (req.has_param("since")) {
      try {
        since = std::stoul(req.get_param_value("since"));
      } catch (...) {
        return send_error(res, 400, "bad since");
      }
    }
    // The default wait is 0, so reports returns at once unless the test asks to wait.
    send_json(res, hub_.reports(req.get_param_value("client"), since, wait_param(req, 0)));
  });
  server_.Get("/control/clients",
              [this](const httplib::Request&, httplib::Response& res) { send_json(res, hub_.clients()); });
  server_.Post("/control/reset", [this](const httplib::Request&, httplib::Response& res) {
    hub_.reset();
    send_json(res, Json{{"ok", true}});
  });
}

}  // namespace qv::devservice

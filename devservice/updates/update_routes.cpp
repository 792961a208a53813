/*
 * Plays an update server for the desktop client under test: a manifest route whose answer depends
 * on the current scenario, a download route that sends fixture files in different ways, and
 * control routes that set the scenario, hold manifest requests and show what was asked. Every
 * handler captures the same State through a shared_ptr, and its mutex guards all fields; the hold
 * flag with the condition variable parks manifest requests until a test releases them. A manifest
 * names downloads on the same host. The download route maps each name to a fixture and a way of
 * sending it: whole, cut off, slowed, chunked, endless or with a bad length.
 */
#include "devservice/updates/update_routes.h"

#include "platform/base64/base64.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace qv::devservice {

namespace {

using nlohmann::ordered_json;

// A 10 KiB release goes out in three writes of 4096, 4096 and 2048 bytes.
constexpr size_t kPiece = 4 * 1024;  // bytes per write: downloads arrive in several chunks

const std::set<std::string>& scenario_names() {
  // Built once on first call; POST /desktop-updates/scenario refuses any name not listed, so a new
  // scenario branch also needs its name here.
  static const std::set<std::string> names = {"newer",
                                              "legacy",
                                              "same",
                                              "older",
                                              "no-content",
                                              "not-found",
                                              "server-error",
                                              "html",
                                              "bad-pub-date",
                                              "no-url",
                                              "no-signature",
                                              "no-version",
                                              "bad-version",
                                              "missing-platform",
                                              "flat",
                                              "redirect",
                                              "other-key",
                                              "tampered",
                                              "dropped",
                                              "no-length",
                                              "bad-length",
                                              "download-not-found",
                                              "download-unknown-status",
                                              "text",
                                              "slow-newer",
                                              "endless-package",
                                              "trickling-manifest"};
  return names;
}

// Created once per registration and kept alive by the shared_ptr copies in every handler.
struct State {
  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;  // manifest requests wait until the hold is released (30 s at most)
  std::string scenario = "same";
  ordered_json last_request = nullptr;  // headers of the last manifest or download request
  uint64_t manifest_requests = 0;       // since the service started
};

// Overwrites the previous record, so only the latest manifest or download request is kept; a
// missing header is recorded as empty text.
void remember_request(State& state, const httplib::Request& req) {
  std::lock_guard lock(state.mutex);
  state.last_request = {{"path", req.path},
                        {"accept", req.get_header_value("Accept")},
                        {"user_agent", req.get_header_value("User-Agent")}};
}

// A missing file gives an empty string rather than an error, so a missing fixture is served as an
// empty body of size 0.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Fixtures {
 public:
  explicit Fixtures(std::string dir) : dir_(std::move(dir)) {}
  // Reads the file again on every call; nothing is cached.
  std::string bytes(const std::string& name) const { return read_file(dir_ + "/" + name); }
  // The manifest form of a signature: the base64 of the whole .minisig file.
  std::string signature(const std::string& name) const {
    const std::string text = bytes(name);
    // Encodes the raw bytes of the .minisig file; no text inside it is parsed.
    return base64::encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

 private:
  std::string dir_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded, so "0.5.0%2Bx" becomes "0.5.0+x"; "%zz"
    // and a '%' near the end are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// This send_json leaves the status as it is and adds no cache header.
void send_json(httplib::Response& res, const ordered_json& body) { res.set_content(body.dump(), "application/json"); }

// The fixture a download serves: none for the endless one.
std::optional<std::string> download_file(std::string_view download) {
  if (download == "endless") return std::nullopt;
  // "notes" maps to notes.txt; every other name, including ones with no branch of their own, maps
  // to release.bin.
  return download == "notes" ? "notes.txt" : "release.bin";
}

// A client that never gives up is left after this long.
constexpr auto kEndlessFor = std::chrono::minutes(2);

// Zeros in pieces, chunked, until the client hangs up: an update package that never ends.
void serve_endless(httplib::Response& res) {
  // The deadline is fixed when the response is set up, so a client that keeps reading is cut off
  // after two minutes.
  const auto until = std::chrono::steady_clock::now() + kEndlessFor;
  // The offset is ignored because every call writes the same zero piece; returning false ends the
  // connection.
  res.set_chunked_content_provider("application/octet-stream", [until](size_t, httplib::DataSink& sink) {
    static const std::string piece(64 * 1024, '\0');
    return std::chrono::steady_clock::now() < until && sink.write(piece.data(), piece.size());
  });
}

// `body` two bytes a second: enough for the client's stall rule, and the check would take weeks
// for a manifest at the client's size limit.
void serve_trickled(httplib::Response& res, std::string body) {
  // At one second per two bytes after the first piece, a 600-byte manifest would need about 299 s,
  // so the deadline ends it after about 240 bytes.
  const auto until = std::chrono::steady_clock::now() + kEndlessFor;
  res.set_chunked_content_provider(
      "application/json", [body = std::move(body), until, offset = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        // done() ends the chunked body once every byte has been sent.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        // The sleep runs inside the provider, so one pool thread is occupied for the whole
        // trickle.
        if (offset > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        const size_t n = std::min<size_t>(2, body.size() - offset);
        const bool ok = std::chrono::steady_clock::now() < until && sink.write(body.data() + offset, n);
        offset += n;
        return ok;
      });
}

// Serves `body` in pieces; `stop_after` ends the connection after that many bytes.
void serve_body(httplib::Response& res, std::shared_ptr<const std::string> body, bool announce_length,
                std::optional<size_t> stop_after = std::nullopt, std::optional<std::string> length_header = {}) {
  // With a length, httplib announces the full size and asks for data from each offset, so with
  // stop_after the client receives fewer bytes than announced.
  if (announce_length) {
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, stop_after](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (stop_after && offset >= *stop_after) return false;  // drops the connection
                               // Never past the point of the drop, however small the release is.
                               const size_t end = stop_after ? *stop_after : body->size();
                               // For a 10000-byte body stopped after 5000: 4096 bytes, then
                               // min(5904, 4096, 904) = 904, then offset 5000 returns false.
                               const size_t n = std::min({length, kPiece, end - offset});
                               return sink.write(body->data() + offset, n);
                             });
    return;
  }
  // The chunked branch may still carry a Content-Length header, such as the unparsable "12a" of
  // the bad-length download.
  if (length_header) res.set_header("Content-Length", *length_header);
  res.set_chunked_content_provider("application/octet-stream",
                                   [body, offset = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                     if (offset >= body->size()) {
                                       sink.done();
                                       return true;
                                     }
                                     const size_t n = std::min(kPiece, body->size() - offset);
                                     const bool ok = sink.write(body->data() + offset, n);
                                     offset += n;
                                     return ok;
                                   });
}

}  // namespace

void register_update_routes(httplib::Server& server, const UpdateRoutesOptions& options) {
  // Shared pointers let every handler lambda keep the same state and fixtures after this function
  // returns.
  auto state = std::make_shared<State>();
  // An empty fixtures_dir uses QV_UPDATE_FIXTURES_DIR, a path fixed at build time.
  const auto fixtures =
      std::make_shared<Fixtures>(options.fixtures_dir.empty() ? QV_UPDATE_FIXTURES_DIR : options.fixtures_dir);

  server.Post("/desktop-updates/scenario", [state](const httplib::Request& req, httplib::Response& res) {
    // The query parameter wins; the JSON body is read only when it is absent or empty.
    std::string name = req.get_param_value("scenario");
    if (name.empty()) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_object() && body.contains("scenario") && body["scenario"].is_string()) name = body["scenario"];
    }
    // An empty or unknown name is answered with 400 and plain text.
    if (!scenario_names().contains(name)) {
      res.status = 400;
      res.set_content("unknown scenario: " + name, "text/plain");
      return;
    }
    std::lock_guard lock(state->mutex);
    state->scenario = name;
    send_json(res, {{"scenario", name}});
  });
  server.Post("/desktop-updates/hold", [state](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    // A missing or non-object body, or one without "hold", releases the hold.
    const bool hold = body.is_object() && body.value("hold", false);
    {
      std::lock_guard lock(state->mutex);
      state->hold = hold;
    }
    // Notifying after the lock is released wakes parked manifest requests, which then check hold
    // again.
    state->released.notify_all();
    send_json(res, {{"hold", hold}});
  });
  server.Get("/desktop-updates/scenario", [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    send_json(res, {{"scenario", state->scenario}});
  });

  // /desktop-updates/stable/<target>/<arch>/<current version>
  const std::string manifest_route = R"(/desktop-updates/stable/([^/]+)/([^/]+)/([^/]+))";
  server.Get(manifest_route, [state, fixtures](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the Accept check, so refused requests still show up in last-request.
    remember_request(*state, req);
    {
      std::lock_guard lock(state->mutex);
      // Counted before any check, so requests refused with 406 are counted too.
      ++state->manifest_requests;
    }
    // The update component always asks for JSON; anything else is not the client under test.
    if (req.get_header_value("Accept") != "application/json") {
      res.status = 406;
      return;
    }
    // A ?scenario= query skips both the hold and the stored scenario; the redirect scenario relies
    // on this.
    std::string scenario = req.get_param_value("scenario");
    if (scenario.empty()) {
      std::unique_lock lock(state->mutex);
      // Waits until hold is cleared or 30 s pass, then goes on with the stored scenario read under
      // the same lock.
      state->released.wait_for(lock, std::chrono::seconds(30), [&] { return !state->hold; });
      scenario = state->scenario;
    }
    // The platform key joins the first two path parts: target "linux" and arch "x86_64" give
    // "linux-x86_64".
    const std::string key = std::string(req.matches[1]) + "-" + std::string(req.matches[2]);
    const std::string current = percent_decode(std::string(req.matches[3]));
    // Built from the Host header, so download links use the same host and port the client called.
    const std::string base = "http://" + req.get_header_value("Host") + "/desktop-updates/download/";

    const auto manifest = [&](std::string version, const std::string& download, const std::string& sig) {
      ordered_json entry = {{"url", base + download}, {"signature", fixtures->signature(sig)}};
      // Size comes from reading the whole fixture and is left out only for "endless"; "missing"
      // and "status-599" still announce release.bin's size.
      if (const auto file = download_file(download)) entry["size"] = fixtures->bytes(*file).size();
      return ordered_json{{"version", std::move(version)},
                          {"notes", "Test release"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms", {{key, entry}, {"windows-x86_64", entry}}}};
    };
    const auto signed_release = [&](const std::string& download, const std::string& sig) {
      // Every signed release offers version "v0.6.0", with a leading v.
      send_json(res, manifest("v0.6.0", download, sig));
    };

    // Each branch pairs a download name, handled by the download route, with a signature file;
    // "tampered" keeps the genuine signature, so only the flipped byte differs.
    if (scenario == "newer") return signed_release("release", "release.bin.minisig");
    if (scenario == "slow-newer") return signed_release("slow", "release.bin.minisig");
    if (scenario == "legacy") return signed_release("release", "release.bin.legacy.minisig");
    if (scenario == "other-key") return signed_release("release", "release.bin.other.minisig");
    if (scenario == "tampered") return signed_release("tampered", "release.bin.minisig");
    if (scenario == "dropped") return signed_release("dropped", "release.bin.minisig");
    if (scenario == "no-length") return signed_release("no-length", "release.bin.minisig");
    if (scenario == "bad-length") return signed_release("bad-length", "release.bin.minisig");
    if (scenario == "download-not-found") return signed_release("missing", "release.bin.minisig");
    if (scenario == "download-unknown-status") return signed_release("status-599", "release.bin.minisig");
    if (scenario == "text") return signed_release("notes", "notes.txt.minisig");
    if (scenario == "endless-package") return signed_release("endless", "release.bin.minisig");
    if (scenario == "trickling-manifest")
      return serve_trickled(res, manifest("v0.6.0", "release", "release.bin.minisig").dump());
    // Offers the version the client reported, after percent-decoding.
    if (scenario == "same") return send_json(res, manifest(current, "release", "release.bin.minisig"));
    if (scenario == "older") return send_json(res, manifest("0.0.1", "release", "release.bin.minisig"));
    if (scenario == "no-content") {
      res.status = 204;
      return;
    }
    if (scenario == "not-found" || scenario == "server-error") {
      res.status = scenario == "not-found" ? 404 : 500;
      res.set_content("no release here", "text/plain");
      return;
    }
    if (scenario == "html") {
      res.set_content("<!doctype html><html><body>Maintenance</body></html>", "text/html");
      return;
    }
    if (scenario == "redirect") {
      // Redirects to the same path with ?scenario=newer, which then skips the hold and serves the
      // newer manifest.
      res.set_redirect(req.path + "?scenario=newer");
      return;
    }
    // The remaining scenarios start from a valid manifest for "0.6.0", without the v, and break
    // one part of it.
    auto m = manifest("0.6.0", "release", "release.bin.minisig");
    if (scenario == "bad-pub-date") {
      m["pub_date"] = "yesterday";
    } else if (scenario == "no-version") {
      m.erase("version");
    } else if (scenario == "bad-version") {
      m["version"] = "0.6";
    } else if (scenario == "missing-platform") {
      // Leaves only the "windows-x86_64" entry, or none when the client's key is that one.
      m["version"] = "0.0.1";
      m["platforms"].erase(key);
    } else if (scenario == "flat" || scenario == "no-url" || scenario == "no-signature") {
      // The entry is copied before platforms is erased; "flat" moves url and signature to the top
      // level, and the other two leave one out; size is dropped in all three.
      const ordered_json entry = m["platforms"][key];
      m.erase("platforms");
      if (scenario != "no-url") m["url"] = entry["url"];
      if (scenario != "no-signature") m["signature"] = entry["signature"];
    }
    // A queried scenario name with no branch above gets this unchanged, valid manifest.
    send_json(res, m);
  });

  server.Get("/desktop-updates/last-request", [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    // null until the first manifest or download request.
    send_json(res, state->last_request);
  });
  server.Get("/desktop-updates/requests", [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    // No route resets the counter, so the count for one step is the difference of two readings.
    send_json(res, {{"manifests", state->manifest_requests}});
  });

  // Download names may hold only lowercase letters, digits and '-'.
  const std::string download_route = R"(/desktop-updates/download/([a-z0-9-]+))";
  server.Get(download_route, [state, fixtures](const httplib::Request& req, httplib::Response& res) {
    remember_request(*state, req);
    const std::string name = req.matches[1];
    // Exact match again: any other Accept value gets 406.
    if (req.get_header_value("Accept") != "application/octet-stream") {
      res.status = 406;
      return;
    }
    if (name == "missing" || name == "status-599") {
      // 599 lies outside the standard status codes.
      res.status = name == "missing" ? 404 : 599;
      res.set_content("no download here", "text/plain");
      return;
    }
    if (name == "endless") return serve_endless(res);
    // Every name that gets past the checks above reads its fixture here, even one that ends in the
    // 404 below.
    auto body = std::make_shared<std::string>(fixtures->bytes(*download_file(name)));
    // Flips the lowest bit of the last byte: the size stays the same, but the signature no longer
    // fits.
    if (name == "tampered" && !body->empty()) body->back() = static_cast<char>(body->back() ^ 0x01);
    if (name == "release" || name == "tampered" || name == "notes") return serve_body(res, body, true);
    // A 10000-byte release is cut off after 5000 bytes while 10000 are announced.
    if (name == "dropped") return serve_body(res, body, true, body->size() / 2);
    if (name == "slow") {
      // Small pieces with pauses: a page sees the progress events while the download runs.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // The first piece goes out at once, then one piece of at most
                                 // 4096 bytes every 150 ms; 10 KiB takes three pieces and about
                                 // 300 ms.
                                 if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                 return sink.write(body->data() + offset, std::min<size_t>(length, 4096));
                               });
      return;
    }
    if (name == "no-length") return serve_body(res, body, false);
    // Chunked, with a Content-Length of "12a" alongside.
    if (name == "bad-length") return serve_body(res, body, false, std::nullopt, "12a");
    // A name that matches the route but has no branch, such as "foo", gets 404 with an empty body.
    res.status = 404;
  });
}

}  // namespace qv::devservice

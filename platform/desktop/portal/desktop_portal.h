// The desktop portal (org.freedesktop.portal.Desktop) as our desktop services reach it: whether
// the session is a Wayland one, and a connection of our own to the portal with the exchange that
// every portal interface follows: a call answered later through its Request object's Response
// signal, a Session that either side may end, and the portal's own signals.
#pragma once

#include "platform/glib/owned.h"
#include "platform/result/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::desktop::portal {

inline constexpr char kBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
inline constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";

// A Response's code: the call was granted, the user cancelled it; any other code ended it otherwise.
inline constexpr uint32_t kResponseGranted = 0;
inline constexpr uint32_t kResponseCancelled = 1;

// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
bool is_wayland_session();

// What a Request's Response brought.
struct Response {
  uint32_t code = 2;
  glib::Variant results;  // a{sv}, never null
};

// The "session_handle" of CreateSession's results (documented as a string; an object path is
// taken too); empty when there is none.
std::string session_handle(GVariant* results);

class Portal;

// A subscription to a D-Bus signal, ended with the object. Its handler runs on the portal's
// thread and may destroy the subscription.
class Subscription {
 public:
  using Handler = std::function<void(const char* path, GVariant* parameters)>;
  Subscription() = default;
  Subscription(GDBusConnection* bus, const char* interface, const char* member, const char* path, Handler handler);
  ~Subscription();
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;

 private:
  GDBusConnection* bus_ = nullptr;
  unsigned id_ = 0;
  std::unique_ptr<Handler> handler_;
};

// One call that the portal answers through a Request object (Portal::request). Dropped before its
// Response came, it closes the Request (Request.Close), so that a dialog the call opened goes away
// and no Response follows.
class Request {
 public:
  // Runs once, on the portal's thread: the Response, or the reason the call itself failed. Not
  // after the Request has been dropped.
  using Done = std::function<void(Result<Response>)>;
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& path() const;

  struct State;

 private:
  friend class Portal;
  explicit Request(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A session that CreateSession made. Dropped, it closes the session (Session.Close) unless the
// portal has ended it; `on_ended` runs when the portal ends it itself (Closed).
class Session {
 public:
  Session(Portal& portal, std::string path, std::function<void()> on_ended);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& path() const { return path_; }
  bool ended() const { return ended_; }  // by the portal, or closed by us
  void close();

 private:
  Portal& portal_;
  std::string path_;
  bool ended_ = false;
  std::function<void()> on_ended_;
  Subscription closed_;
};

// One private connection to the session bus for talking to the portal, used on one thread: every
// answer and signal comes through the main context that was that thread's default when the
// connection was opened, and only while that context is iterated. No callback runs once the
// object is gone; its Requests and Sessions must go first.
class Portal {
 public:
  // A connection of our own, not the process's shared one: that one ends the process when the bus
  // goes away. The error: there is no session bus.
  [[nodiscard]] static Result<std::unique_ptr<Portal>> open();
  ~Portal();
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  GMainContext* context() const { return context_.get(); }

  // The properties of `interface` at the portal's object (an a{sv}), or an error when the portal
  // does not offer the interface or there is no portal.
  void properties(const char* interface, std::function<void(Result<glib::Variant>)> done);

  // Calls `method` of `interface` at the portal's object. `parameters` is given the call's options
  // (a vardict builder already holding the handle token) and gives the call's parameters. The
  // Response is subscribed to before the call, at the path that the token gives, so none is missed.
  [[nodiscard]] std::unique_ptr<Request> request(const char* interface, const char* method,
                                                 const std::function<GVariant*(GVariantBuilder* options)>& parameters,
                                                 Request::Done done);

  // CreateSession of `interface`; `add_options` may add to its options. Its Response carries the
  // session's path (session_handle).
  [[nodiscard]] std::unique_ptr<Request> create_session(
      const char* interface, const std::function<void(GVariantBuilder* options)>& add_options, Request::Done done);

  // A signal of the portal's object.
  [[nodiscard]] Subscription subscribe(const char* interface, const char* member, Subscription::Handler handler);

  // Calls Close on a Request or Session object of ours; not waited for.
  void close_object(const std::string& path, const char* interface);

  GDBusConnection* bus() const { return bus_.get(); }

 private:
  Portal(glib::Object<GDBusConnection> bus, GMainContext* context);
  std::string token();
  void call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
            const GVariantType* reply_type, std::function<void(Result<glib::Variant>)> done);

  glib::Object<GDBusConnection> bus_;
  glib::MainContext context_;
  glib::Object<GCancellable> cancellable_;
  unsigned pending_calls_ = 0;
  unsigned next_token_ = 0;
};

}  // namespace qv::desktop::portal

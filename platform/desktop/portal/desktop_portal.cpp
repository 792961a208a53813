// The desktop portal's connection and its Request/Response exchange (see desktop_portal.h).
#include "platform/desktop/portal/desktop_portal.h"

#include "platform/desktop/bus/session_bus.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace qv::desktop::portal {

namespace {

// Where the portal puts an object of ours: "/org/freedesktop/portal/desktop/<kind>/<sender>/<token>",
// the sender being the connection's unique name with ":" dropped and "." as "_".
std::string object_path(GDBusConnection* bus, const std::string& token, const char* kind) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return std::string(kObjectPath) + "/" + kind + "/" + sender + "/" + token;
}

std::string error_text(glib::Error& error) {
  if (error) g_dbus_error_strip_remote_error(error.get());
  return glib::message(error, "no answer");
}

}  // namespace

bool is_wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}

std::string session_handle(GVariant* results) {
  const char* handle = nullptr;
  if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
      g_variant_lookup(results, "session_handle", "&o", &handle))
    return handle;
  return "";
}

// ---------------------------------------------------------------------------------------
// Subscription

Subscription::Subscription(GDBusConnection* bus, const char* interface, const char* member, const char* path,
                           Handler handler)
    : bus_(bus), handler_(std::make_unique<Handler>(std::move(handler))) {
  id_ = g_dbus_connection_signal_subscribe(
      bus, kBusName, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        // A copy: the handler may drop the subscription that holds it.
        Handler handler = *static_cast<Handler*>(data);
        handler(path, parameters);
      },
      handler_.get(), nullptr);
}

Subscription::~Subscription() {
  // Unsubscribed on the thread that delivers the signal: no callback comes after this.
  if (id_) g_dbus_connection_signal_unsubscribe(bus_, id_);
}

Subscription::Subscription(Subscription&& other) noexcept
    : bus_(other.bus_), id_(std::exchange(other.id_, 0)), handler_(std::move(other.handler_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    if (id_) g_dbus_connection_signal_unsubscribe(bus_, id_);
    bus_ = other.bus_;
    id_ = std::exchange(other.id_, 0);
    handler_ = std::move(other.handler_);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------
// Request

struct Request::State {
  Portal* portal;
  std::string path;
  Done done;
  Subscription response;
  bool answered = false;

  // The Response, or the call's failure: whichever comes first ends the exchange.
  void finish(Result<Response> outcome) {
    if (answered) return;
    answered = true;
    auto report = std::move(done);
    response = Subscription();
    report(std::move(outcome));  // may drop the Request, and this state with it
  }

  void subscribe(GDBusConnection* bus) {
    response =
        Subscription(bus, kRequestInterface, "Response", path.c_str(), [this](const char*, GVariant* parameters) {
          Response answer;
          if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
            answer.results.reset(results);
          }
          if (!answer.results) answer.results = glib::take(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
          finish(std::move(answer));
        });
  }
};

Request::~Request() {
  if (!state_->answered && !state_->path.empty()) state_->portal->close_object(state_->path, kRequestInterface);
  state_->answered = true;  // a reply to the call still under way finds it over
}

const std::string& Request::path() const { return state_->path; }

// ---------------------------------------------------------------------------------------
// Session

Session::Session(Portal& portal, std::string path, std::function<void()> on_ended)
    : portal_(portal), path_(std::move(path)), on_ended_(std::move(on_ended)) {
  closed_ = Subscription(portal.bus(), kSessionInterface, "Closed", path_.c_str(), [this](const char*, GVariant*) {
    if (ended_) return;
    ended_ = true;
    closed_ = Subscription();
    auto report = std::move(on_ended_);
    if (report) report();  // may drop the session
  });
}

Session::~Session() { close(); }

void Session::close() {
  if (ended_) return;
  ended_ = true;
  closed_ = Subscription();
  portal_.close_object(path_, kSessionInterface);
}

// ---------------------------------------------------------------------------------------
// Portal

Result<std::unique_ptr<Portal>> Portal::open() {
  auto bus = open_session_bus();
  if (!bus) return std::unexpected("no session bus: " + bus.error());
  return std::unique_ptr<Portal>(new Portal(std::move(*bus), g_main_context_ref_thread_default()));
}

Portal::Portal(glib::Object<GDBusConnection> bus, GMainContext* context)
    : bus_(std::move(bus)), context_(context), cancellable_(g_cancellable_new()) {}

Portal::~Portal() {
  // Calls still under way end at once once cancelled; their callbacks are let run (and report
  // nothing), so that none is left behind in the context.
  g_cancellable_cancel(cancellable_.get());
  while (pending_calls_ > 0) g_main_context_iteration(context_.get(), TRUE);
  // The Close calls made last go out before the connection ends.
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

std::string Portal::token() { return "quorvella" + std::to_string(++next_token_); }

void Portal::call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                  const GVariantType* reply_type, std::function<void(Result<glib::Variant>)> done) {
  struct Pending {
    Portal* portal;
    std::function<void(Result<glib::Variant>)> done;
  };
  ++pending_calls_;
  g_dbus_connection_call(
      bus_.get(), kBusName, path.c_str(), interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        glib::Error error;
        glib::Variant reply =
            glib::take(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
        --pending->portal->pending_calls_;
        if (glib::cancelled(error)) return;  // the portal object is going away
        if (!reply) return pending->done(std::unexpected(error_text(error)));
        pending->done(std::move(reply));
      },
      new Pending{this, std::move(done)});
}

void Portal::properties(const char* interface, std::function<void(Result<glib::Variant>)> done) {
  call(kObjectPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
       G_VARIANT_TYPE("(a{sv})"), [done = std::move(done)](Result<glib::Variant> reply) {
         if (!reply) return done(std::unexpected(std::move(reply.error())));
         done(glib::take(g_variant_get_child_value(reply->get(), 0)));
       });
}

std::unique_ptr<Request> Portal::request(const char* interface, const char* method,
                                         const std::function<GVariant*(GVariantBuilder* options)>& parameters,
                                         Request::Done done) {
  const std::string handle_token = token();
  auto state = std::make_shared<Request::State>();
  state->portal = this;
  state->path = object_path(bus_.get(), handle_token, "request");
  state->done = std::move(done);
  state->subscribe(bus_.get());

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
  GVariant* call_parameters = parameters(&options);
  call(kObjectPath, interface, method, call_parameters, G_VARIANT_TYPE("(o)"),
       [weak = std::weak_ptr<Request::State>(state)](Result<glib::Variant> reply) {
         auto state = weak.lock();
         if (!state || state->answered) return;
         if (!reply) return state->finish(std::unexpected(std::move(reply.error())));
         // A portal older than the handle token names its Request elsewhere: its Response comes there.
         const char* path = nullptr;
         g_variant_get(reply->get(), "(&o)", &path);
         if (state->path != path) {
           state->path = path;
           state->subscribe(state->portal->bus());
         }
       });
  return std::unique_ptr<Request>(new Request(std::move(state)));
}

std::unique_ptr<Request> Portal::create_session(const char* interface,
                                                const std::function<void(GVariantBuilder* options)>& add_options,
                                                Request::Done done) {
  return request(
      interface, "CreateSession",
      [&](GVariantBuilder* options) {
        g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
        if (add_options) add_options(options);
        return g_variant_new("(a{sv})", options);
      },
      std::move(done));
}

Subscription Portal::subscribe(const char* interface, const char* member, Subscription::Handler handler) {
  return Subscription(bus_.get(), interface, member, kObjectPath, std::move(handler));
}

void Portal::close_object(const std::string& path, const char* interface) {
  g_dbus_connection_call(bus_.get(), kBusName, path.c_str(), interface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace qv::desktop::portal

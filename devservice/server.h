// The dev service's HTTP server: the service's pages, the remote control and the update routes.
#pragma once

#include "devservice/control.h"

#include <httplib.h>

#include <expected>
#include <memory>
#include <string>

namespace qv::devservice {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 47800;       // 0: any free port
  std::string pages_dir;  // devservice/pages in the source tree
  std::string fixtures_dir;
};

class DevServer {
 public:
  explicit DevServer(ServerOptions options);
  ~DevServer();
  // Binds the socket; gives the bound port or an error text.
  [[nodiscard]] std::expected<int, std::string> bind();
  // Serves until stop(); call after bind().
  void serve();
  void stop();
  ControlHub& control() { return hub_; }

 private:
  void add_routes();

  ServerOptions options_;
  httplib::Server server_;
  ControlHub hub_;
};

}  // namespace qv::devservice

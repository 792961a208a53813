// quorvella-devservice [--port N] [--host H] [--pages DIR] [--fixtures DIR]
// Prints "listening on <port>" once the socket is bound.
#include "devservice/server.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#ifndef QV_DEVSERVICE_PAGES_DIR
#define QV_DEVSERVICE_PAGES_DIR ""
#endif

int main(int argc, char** argv) {
  qv::devservice::ServerOptions options;
  // The build may set a default pages folder; --pages replaces it, and with neither the folder
  // stays empty.
  options.pages_dir = QV_DEVSERVICE_PAGES_DIR;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // value() takes the next argument by advancing i, so the loop skips it; a flag given last
    // exits with status 2 rather than reading past argv.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvella-devservice: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      try {
        // std::stoi throws on text with no leading digits or out of range, caught below; trailing
        // text is ignored, so "80x" gives port 80.
        options.port = std::stoi(value());
      } catch (...) {
        std::fprintf(stderr, "quorvella-devservice: bad port\n");
        return 2;
      }
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--pages") {
      options.pages_dir = value();
    } else if (arg == "--fixtures") {
      options.fixtures_dir = value();
    } else {
      std::fprintf(stderr, "usage: quorvella-devservice [--port N] [--host H] [--pages DIR] [--fixtures DIR]\n");
      return 2;
    }
  }
  qv::devservice::DevServer server(options);
  auto port = server.bind();
  if (!port) {
    std::fprintf(stderr, "quorvella-devservice: %s\n", port.error().c_str());
    return 1;
  }
  // SIGTERM and SIGINT end the service cleanly: one thread waits for them, the others never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads created after this call inherit the blocked mask, so the signal can only be taken by
  // sigwait below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  }).detach();
  // Printed only after bind succeeded, so a reader of stdout can connect as soon as the line
  // appears; the flush matters when stdout is a pipe and fully buffered.
  std::printf("listening on %d\n", *port);
  std::fflush(stdout);
  // Returns once stop() from the signal thread ends the listen loop.
  server.serve();
  return 0;
}

// The remote control of the dev service's pages: a test queues work for a named page client,
// the page long-polls for it, does it through the real bridge and reports answers and events
// back; the test reads the reports. The protocol is described in README.md.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qv::devservice {

using Json = nlohmann::ordered_json;

class ControlHub {
 public:
  // Queues a job ({"kind": ..., more fields}) for `client`; gives the job's id.
  uint64_t enqueue(const std::string& client, Json job);
  // Waits up to `timeout` for jobs of `client` and takes them all (possibly none).
  Json take_jobs(const std::string& client, std::chrono::milliseconds timeout);
  // Adds one report of `client` (an answer, a rejection, an event, a greeting).
  void add_report(const std::string& client, Json report);
  // The reports of `client` from index `since`, waiting up to `timeout` for at least one.
  // {"reports": [...], "next": <index after the last one>}
  Json reports(const std::string& client, size_t since, std::chrono::milliseconds timeout);
  // Every client that polled or reported: {"<name>": {"url": ..., "idleMs": ...}}.
  Json clients() const;
  void reset();

 private:
  struct Client {
    std::deque<Json> jobs;
    std::vector<Json> reports;
    std::string url;
    std::chrono::steady_clock::time_point last_seen{};
    bool seen = false;
  };
  Client& touch(const std::string& name);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Client> clients_;
  uint64_t next_id_ = 1;
};

}  // namespace qv::devservice

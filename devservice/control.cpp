/*
 * Keeps, per client name, a queue of jobs to hand out and a list of reports received, all under
 * one mutex with one condition variable that enqueue, add_report and reset notify. take_jobs and
 * reports are long polls: each waits up to its timeout for jobs, or for reports past an index,
 * then returns what is there. Entries appear on the first mention of a name, but clients() lists
 * only those that have taken jobs or reported.
 */
#include "devservice/control.h"

namespace qv::devservice {

ControlHub::Client& ControlHub::touch(const std::string& name) {
  Client& c = clients_[name];
  c.last_seen = std::chrono::steady_clock::now();
  c.seen = true;
  return c;
}

uint64_t ControlHub::enqueue(const std::string& client, Json job) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  job["id"] = id;
  clients_[client].jobs.push_back(std::move(job));
  changed_.notify_all();
  return id;
}

Json ControlHub::take_jobs(const std::string& client, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  touch(client);
  // The wait returns early once jobs arrive, and on timeout the array is empty. The client is
  // touched again so that last_seen is the time of return.
  changed_.wait_for(lock, timeout, [&] { return !clients_[client].jobs.empty(); });
  Client& c = touch(client);
  Json out = Json::array();
  while (!c.jobs.empty()) {
    out.push_back(std::move(c.jobs.front()));
    c.jobs.pop_front();
  }
  return out;
}

void ControlHub::add_report(const std::string& client, Json report) {
  std::lock_guard lock(mutex_);
  Client& c = touch(client);
  if (report.is_object() && report.value("kind", "") == "hello" && report.contains("url") && report["url"].is_string())
    c.url = report["url"].get<std::string>();
  c.reports.push_back(std::move(report));
  changed_.notify_all();
}

Json ControlHub::reports(const std::string& client, size_t since, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return clients_[client].reports.size() > since; });
  const auto& all = clients_[client].reports;
  Json list = Json::array();
  for (size_t i = since; i < all.size(); ++i) list.push_back(all[i]);
  // next never drops below since: since 3 with five reports returns reports 3 and 4 and next 5,
  // while since 7 with five returns none and next 7.
  return Json{{"reports", std::move(list)}, {"next", std::max(since, all.size())}};
}

Json ControlHub::clients() const {
  std::lock_guard lock(mutex_);
  Json out = Json::object();
  auto now = std::chrono::steady_clock::now();
  for (const auto& [name, c] : clients_) {
    if (!c.seen) continue;
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.last_seen).count();
    out[name] = Json{{"url", c.url}, {"idleMs", idle}, {"pendingJobs", c.jobs.size()}};
  }
  return out;
}

void ControlHub::reset() {
  std::lock_guard lock(mutex_);
  clients_.clear();
  changed_.notify_all();
}

}  // namespace qv::devservice

// The dev service's remote control, with this test playing the page's side over HTTP.
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <future>

namespace qv::e2e {
namespace {

// Each test gets its own DevService, started with port 0 and reached afterwards through port(). It
// is held in an optional because only the result of start() can fill it.
class DevServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = DevService::start(0);
    ASSERT_TRUE(s) << s.error();
    service_.emplace(std::move(*s));
  }
  // Plays the page's long poll: it asks for the client's pending jobs and waits up to 5000 ms. The
  // body is parsed as JSON, and the page thread below loops over it as a list of jobs with id,
  // command and args. It uses EXPECT, not ASSERT, because gtest's ASSERT only works in functions
  // returning void.
  Json page_poll(const std::string& client) {
    auto r = http_get(service_->port(), "/control/poll?client=" + client + "&wait=5000");
    EXPECT_TRUE(r) << r.error();
    return Json::parse(r->body);
  }
  // Plays the page's report. The same endpoint carries the hello, the answers to jobs and the
  // events, told apart by their fields.
  void page_report(const std::string& client, const Json& report) {
    auto r = http_post(service_->port(), "/control/report?client=" + client, report.dump());
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<DevService> service_;
};

TEST_F(DevServiceControl, ServesThePagesOnBothOrigins) {
  for (const char* path : {"/chat?desktop=1", "/desktop-notification", "/desktop-tray", "/static/control.js"}) {
    auto r = http_get(service_->port(), path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200) << path;
  }
  // An encoded "../" under /static, a dotfile and an unknown path are all refused with 404 rather
  // than served.
  for (const char* path : {"/static/..%2Fserver.cpp", "/static/.hidden", "/nothing-here"}) {
    auto r = http_get(service_->port(), path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 404) << path;
  }
  EXPECT_NE(service_->origin(), service_->second_origin());
}

TEST_F(DevServiceControl, InvokeAnswerRejectionAndEventsRoundTrip) {
  Control control(service_->port());
  // The hello with its URL makes p1 known. wait_for_client must succeed before any invoke, or the
  // invoke would find no page to send to.
  page_report("p1", {{"kind", "hello"}, {"url", service_->url("/chat?desktop=1&control=p1")}});
  ASSERT_TRUE(control.wait_for_client("p1", Millis(5000), "control=p1"));

  // The page answers the first job and rejects the second.
  auto page = std::async(std::launch::async, [&] {
    // The page side stops after two jobs, one for each invoke below. The ok_cmd answer echoes the
    // job's args as its value, which is why the first result equals {"n": 7}.
    for (int answered = 0; answered < 2;) {
      for (auto& job : page_poll("p1")) {
        if (job["command"] == "ok_cmd")
          page_report("p1", {{"id", job["id"]}, {"ok", true}, {"value", job["args"]}});
        else
          page_report("p1", {{"id", job["id"]}, {"ok", false}, {"error", "Command bad_cmd not allowed by ACL"}});
        ++answered;
      }
    }
  });
  // Each invoke blocks until the page thread reports for that job id. So the two jobs reach the
  // page one after the other.
  auto ok = control.invoke("p1", "ok_cmd", {{"n", 7}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->resolved);
  EXPECT_EQ(ok->value, (Json{{"n", 7}}));
  auto bad = control.invoke("p1", "bad_cmd");
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_FALSE(bad->resolved);
  EXPECT_EQ(bad->error, "Command bad_cmd not allowed by ACL");
  // Joins the page thread and rethrows anything it threw.
  page.get();

  // mark() gives a position in p1's event record. wait_event from the mark finds the payload 1
  // event, and from mark + 1 it skips that one and finds payload 2.
  size_t mark = control.mark("p1");
  page_report("p1", {{"kind", "event"}, {"event", "desktop-x"}, {"payload", 1}});
  page_report("p1", {{"kind", "event"}, {"event", "desktop-x"}, {"payload", 2}});
  auto first = control.wait_event("p1", "desktop-x", Millis(2000), mark);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 1);
  auto later = control.wait_event("p1", "desktop-x", Millis(2000), mark + 1);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, 2);
}

TEST_F(DevServiceControl, WaitsEndWithClearErrors) {
  Control control(service_->port());
  // With no page named "nobody", the 300 ms wait ends in an error that names the client. A body
  // whose target is not a string is answered with 400.
  auto none = control.invoke("nobody", "x", Json::object(), Millis(300));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("nobody"), std::string::npos) << none.error();
  auto client = control.wait_for_client("nobody", Millis(300));
  ASSERT_FALSE(client);
  auto bad = http_post(service_->port(), "/control/invoke", "{\"target\": 1}");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

}  // namespace
}  // namespace qv::e2e

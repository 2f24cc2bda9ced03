/*
 * Tests desktop notifications from argument parsing, through a notifier that speaks D-Bus, to the
 * registered plugin operations. The D-Bus tests run on a private session bus, where a Python fake
 * may own the notification service's name and logs each call as a line of JSON. They compare the
 * notifier's replies with that log, which also shows when no call was made. A FakeDesktop has to
 * report ready before its address is used, since only then is the service known to own its name.
 */
#include "host_core/plugins/notify.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/shims/shims.h"
#include "host_core/plugins/plugins.h"
#include "plugins/plugin_env.h"
#include "secrets/keyring_session.h"
#include "fakes/test_run.h"

namespace velmora::plugins {
namespace {

using namespace std::chrono_literals;
using testing::call_op;
using testing::KeyringSession;
using testing::read_json_lines;
using testing::show;

// A private session bus (nothing activatable on it), optionally with the
// fake notification service owning its name.
class FakeDesktop {
 public:
  // `mode`: FAKE_NOTIFY_MODE of the service; none: the bus alone.
  explicit FakeDesktop(const char* mode = nullptr) {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmora-notify.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    log_ = dir_ + "/calls.jsonl";
    // The order matters: the service is started only on a working bus, and log_ is set beforehand
    // because start() passes it on. Without a mode, a working bus is enough to be ready.
    ready_ = bus_.ready() && (!mode || start(mode));
  }
  ~FakeDesktop() {
    // The service is stopped before its log folder is removed. The bus is a member and goes down
    // only after this body, so the service never outlives its bus.
    testing::stop_child(pid_);
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Starts the service; true once it owns its name.
  bool start(const char* mode) {
    // This is a copy, so the added variable stays out of the bus's own environment. The bus's
    // variables lead the service to the private bus and not to the user's.
    auto env = bus_.env();
    env.push_back(std::string("FAKE_NOTIFY_MODE=") + mode);
    int out = -1;
    pid_ = testing::spawn_piped(
        {"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/fakes/notifications/notifications.py",
         log_},
        env, "", &out);
    // Reads the service's first line a byte at a time. It blocks until the line is complete or the
    // pipe closes, so a service that exits early ends the wait with a line other than READY.
    std::string line;
    char c;
    while (out >= 0 && ::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (out >= 0) ::close(out);
    return pid_ > 0 && line == "READY";
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return bus_.address(); }
  const KeyringSession& bus() const { return bus_; }
  // The log is read anew on each call, so a result taken earlier does not grow with later
  // notifications.
  std::vector<json> calls() const { return read_json_lines(log_); }

 private:
  KeyringSession bus_{false};
  std::string dir_, log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(Notifications, ArgumentShapes) {
  struct Case {
    json args;
    std::string want;  // title|body|icon|id, or the error text
  } cases[] = {
      {{{"options", {{"title", "Connected"}, {"body", "Tokyo"}, {"icon", "network-vpn"}}}},
       "Connected|Tokyo|network-vpn|-"},
      {{{"title", "Connected"}}, "Connected|||-"},
      {{{"options", {{"title", "T"}, {"id", 7}, {"body", nullptr}}}}, "T|||7"},
      {{{"options", nullptr}, {"title", "T"}, {"id", -3}}, "T|||-3"},
      {json::object(), "notification needs a text `title`"},
      {{{"options", json::object()}, {"title", "outer"}}, "notification needs a text `title`"},
      {{{"options", "Connected"}}, "notification `options` must be an object"},
      {{{"title", 5}}, "notification needs a text `title`"},
      {{{"title", "T"}, {"body", 3}}, "notification `body` must be a text"},
      {{{"title", "T"}, {"icon", json::array()}}, "notification `icon` must be a text"},
      {{{"title", "T"}, {"id", 1.5}}, "notification `id` must be a whole number"},
      {{{"title", "T"}, {"id", "7"}}, "notification `id` must be a whole number"},
  };
  // The table fixes which level counts: an `options` object is used alone, even when empty, so the
  // outer title next to it is ignored, while null `options` falls back to the outer fields. Ids
  // may be negative, but 1.5 is not rounded and "7" is not converted.
  for (const auto& c : cases) {
    auto r = parse_notification(c.args);
    // A missing id is printed as "-", which keeps it apart from every number, 0 included.
    std::string got =
        r ? r->title + "|" + r->body + "|" + r->icon + "|" + (r->id ? std::to_string(*r->id) : "-")
          : r.error();
    EXPECT_EQ(got, c.want) << c.args;
  }
}

TEST(Notifications, ReachTheDesktopService) {
  FakeDesktop desk("ok");
  ASSERT_TRUE(desk.ready());
  DesktopNotifier n(desk.address());
  EXPECT_EQ(show(n.notify(
                {{"options",
                  {{"title", "Connected"}, {"body", "Tokyo · 12 ms"}, {"icon", "network-vpn"}}}})),
            "null");
  // The title stands at the top level this time; both shapes are accepted.
  EXPECT_EQ(show(n.notify({{"title", "Disconnected"}})), "null");
  auto calls = desk.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The whole call is compared, so an extra or changed field fails too. By the D-Bus notification
  // interface, replaces_id 0 asks for a new notification and a timeout of -1 leaves the duration
  // to the service.
  EXPECT_EQ(calls[0], json::parse(R"({"method":"Notify","app_name":"Velmora Pro","replaces_id":0,
      "app_icon":"network-vpn","summary":"Connected","body":"Tokyo · 12 ms","actions":[],"hints":[],
      "expire_timeout":-1})"));
  EXPECT_EQ(calls[1]["summary"], "Disconnected");
  EXPECT_EQ(calls[1]["body"], "");
  EXPECT_EQ(calls[1]["app_icon"], "");
  // A malformed call sends nothing.
  EXPECT_EQ(show(n.notify({{"body", "no title"}})), "error: notification needs a text `title`");
  EXPECT_EQ(desk.calls().size(), 2u);
}

TEST(Notifications, PageIdsReplaceAndClose) {
  FakeDesktop desk("ok");
  ASSERT_TRUE(desk.ready());
  DesktopNotifier n(desk.address());
  ASSERT_EQ(show(n.notify({{"options", {{"title", "a"}, {"id", 7}}}})), "null");  // service id 41
  ASSERT_EQ(show(n.notify({{"options", {{"title", "b"}, {"id", 7}}}})), "null");  // replaces 41
  ASSERT_EQ(show(n.notify({{"options", {{"title", "c"}, {"id", 8}}}})), "null");  // 42
  ASSERT_EQ(show(n.notify({{"options", {{"title", "d"}}}})), "null");             // 43, no page id
  // Ids from the page are translated to the service's: 7 closes 41. The next line gives the id
  // inside an object, and 8 closes 42.
  EXPECT_EQ(show(n.close({{"notifications", {7}}})), "null");
  EXPECT_EQ(show(n.close({{"notifications", {{{"id", 8}}}}})), "null");
  // Unknown or already closed ids need no call.
  EXPECT_EQ(show(n.close({{"notifications", {7, 99}}})), "null");
  EXPECT_EQ(show(n.close({{"notifications", json::array()}})), "null");

  // Dismissed by the user first: the service refuses the close, which is fine.
  ASSERT_EQ(show(n.notify({{"options", {{"title", "e"}, {"id", 9}}}})), "null");  // 44
  // Closes 44 without going through the notifier, which still links page id 9 to it. Its own close
  // is therefore sent as well, and "Close 44" stands twice in the log.
  auto gone = run_process({"gdbus", "call", "--session", "-d", "org.freedesktop.Notifications",
                           "-o", "/org/freedesktop/Notifications", "-m",
                           "org.freedesktop.Notifications.CloseNotification", "44"}, velmora::testing::kTestRun,
                          SpawnOptions{desk.bus().env(), {}});
  ASSERT_TRUE(gone && gone->success());
  EXPECT_EQ(show(n.close({{"notifications", {9}}})), "null");

  // Each logged call becomes one short text, so a single comparison covers number, order and ids.
  // It also shows that closing 7 a second time, the unknown 99 and the empty list sent nothing.
  std::vector<std::string> seen;
  for (const auto& c : desk.calls())
    seen.push_back(c["method"] == "Notify"
                       ? "Notify " + c["summary"].get<std::string>() + " replaces " +
                             std::to_string(c["replaces_id"].get<int>())
                       : "Close " + std::to_string(c["id"].get<int>()));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Notify a replaces 0", "Notify b replaces 41",
                                      "Notify c replaces 0", "Notify d replaces 0", "Close 41",
                                      "Close 42", "Notify e replaces 0", "Close 44", "Close 44"}));

  // The bad shapes are no list, a number in its place, an id given as text, and an object without
  // `id`. Only the first 19 characters are compared, so the rest of each message may vary.
  for (const json& bad :
       {json::object(), json{{"notifications", 7}}, json{{"notifications", {"7"}}},
        json{{"notifications", {{{"tag", "x"}}}}}})
    EXPECT_EQ(show(n.close(bad)).substr(0, 19), "error: notification") << bad;
}

TEST(Notifications, FailuresAreErrorTexts) {
  {
    FakeDesktop bus_only;  // a bus, but no notification service on it
    ASSERT_TRUE(bus_only.ready());
    DesktopNotifier n(bus_only.address());
    std::string e = show(n.notify({{"title", "T"}}));
    // rfind from position 0 matches only at the start, so this is a prefix test. The remainder
    // comes from the bus, and the test asks only that it names the service.
    EXPECT_EQ(e.rfind("error: desktop notification failed: ", 0), 0u) << e;
    EXPECT_NE(e.find("org.freedesktop.Notifications"), std::string::npos) << e;
  }
  {
    FakeDesktop refusing("error");
    ASSERT_TRUE(refusing.ready());
    DesktopNotifier n(refusing.address());
    // Here the service itself answers with an error, and its message is passed on word for word.
    EXPECT_EQ(show(n.notify({{"title", "T"}})), "error: desktop notification failed: no room");
  }
  {
    FakeDesktop hung("hang");
    ASSERT_TRUE(hung.ready());
    // The service takes the call but does not answer, so only the notifier's 300 ms limit ends the
    // wait. The 5 second bound below is loose to allow for slow machines.
    DesktopNotifier n(hung.address(), /*timeout_ms=*/300);
    auto t0 = std::chrono::steady_clock::now();
    std::string e = show(n.notify({{"title", "T"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(e.rfind("error: desktop notification failed: ", 0), 0u) << e;
  }
  // Building a notifier for a dead address is no error; the failure shows at the first call, with
  // a text that sets a missing bus apart from a failed notification.
  DesktopNotifier nowhere("unix:path=/nonexistent/velmora-bus");
  std::string e = show(nowhere.notify({{"title", "T"}}));
  EXPECT_EQ(e.rfind("error: no session bus for desktop notifications: ", 0), 0u) << e;
}

TEST(Notifications, ServiceStartedLaterIsReached) {
  // A failed call leaves nothing broken: once a service owns the name, the
  // same notifier reaches it.
  FakeDesktop desk;
  ASSERT_TRUE(desk.ready());
  DesktopNotifier n(desk.address());
  // 36 is the length of the expected prefix; the bus's own words after it are left out.
  ASSERT_EQ(show(n.notify({{"title", "early"}})).substr(0, 36),
            "error: desktop notification failed: ");
  ASSERT_TRUE(desk.start("ok"));
  EXPECT_EQ(show(n.notify({{"title", "late"}})), "null");
  auto calls = desk.calls();
  // Only the second call was logged: the early one was neither queued nor sent again once the
  // service came up.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "late");
}

TEST(Notifications, OperationsWithoutABus) {
  register_notifications();
  // This operation answers with a boolean, while the three below answer with the text "granted".
  EXPECT_EQ(show(call_op("plugin:notification|is_permission_granted")), "true");
  for (const char* op : {"request_permission", "permission_state", "check_permissions"})
    EXPECT_EQ(show(call_op(std::string("plugin:notification|") + op)), "\"granted\"") << op;
  for (const char* op : {"batch", "create_channel", "delete_channel", "list_channels", "get_active",
                         "get_pending", "register_action_types", "register_listener"})
    EXPECT_EQ(show(call_op(std::string("plugin:notification|") + op)),
              std::string("error: notification ") + op + " is not available on this desktop");
  // The calls that wait on D-Bus never run on the UI thread.
  for (const char* op : {"notify", "show", "cancel", "remove_active"}) {
    // The entry is looked up and not run, since there is no bus here. The ASSERT stops the test
    // before a null entry would be dereferenced.
    const PluginOpEntry* e = find_plugin_op(std::string("plugin:notification|") + op);
    ASSERT_NE(e, nullptr) << op;
    EXPECT_TRUE(e->off_ui_thread) << op;
  }
}

}  // namespace
}  // namespace velmora::plugins

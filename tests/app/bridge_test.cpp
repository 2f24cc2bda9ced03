/*
 * Tests the path of a page message through the host: parsing, permission, routing to a command or
 * plugin operation, and the single reply envelope. Harness replaces the thread queues with plain
 * vectors and the window operations with two canned ones, while permission checks go to the real
 * functions. Its send() delivers one message, drains both queues on the calling thread and returns
 * the envelopes sent, so most routing tests need no real threads. The remaining tests cover call
 * ids, origin checks and ThreadPool, whose tests use real threads and short timeouts.
 */
#include "host_core/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_core/origin.h"
#include "host_core/permissions.h"
#include "host_core/plugin_ops.h"
#include "os/pool.h"
#include "host_core/reply.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The expected text has b before a, so it also pins that ojson keeps insertion order.
TEST(ReplyGuard, AnswersExactlyOnce) {
  std::vector<std::string> sent;
  {
    ReplyGuard g([&](std::string e) { sent.push_back(std::move(e)); });
    g.resolve(ojson{{"b", 1}, {"a", 2}});
    g.reject("late");       // dropped
    g.resolve(nullptr);     // dropped
    EXPECT_FALSE(g.pending());
  }  // destroyed answered: nothing more
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"ok":true,"value":{"b":1,"a":2}})");
}

TEST(ReplyGuard, DroppedUnansweredRejects) {
  std::vector<std::string> sent;
  { ReplyGuard g([&](std::string e) { sent.push_back(std::move(e)); }); }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], error_envelope(kDroppedReplyText));

  // Moving hands the duty over: only the last owner answers.
  sent.clear();
  {
    ReplyGuard a([&](std::string e) { sent.push_back(std::move(e)); });
    ReplyGuard b(std::move(a));
    // A moved-from guard owes nothing, so the destruction of a and b adds no envelope to the one
    // sent by c.
    EXPECT_FALSE(a.pending());
    ReplyGuard c;
    c = std::move(b);
    c.reject("x");
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"ok":false,"error":"x"})");

  // The shared form: copies of the callback, the last one dropped rejects.
  sent.clear();
  {
    // Both copies share one guard. Clearing f leaves it alive through g, and the rejection is sent
    // when g goes out of scope.
    ReplyFn f = shared_reply(ReplyGuard([&](std::string e) { sent.push_back(std::move(e)); }));
    ReplyFn g = f;
    f = nullptr;
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], error_envelope(kDroppedReplyText));
}

TEST(ReplyGuard, EnvelopesNeverThrowOnBadUtf8) {
  // The literal is split because a hex escape would otherwise take the b as one more digit. The
  // invalid byte FF comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(error_envelope("a\xFF" "b"), "{\"ok\":false,\"error\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(ok_envelope(ojson("\xC0")), "{\"ok\":true,\"value\":\"\xEF\xBF\xBD\"}");
  // Quotes, backslashes, control characters and a script-closing tag stay data.
  EXPECT_EQ(error_envelope("\"</script>\\\n"), R"({"ok":false,"error":"\"</script>\\\n"})");
  // A whole-numbered double keeps its .0 in the JSON text.
  EXPECT_EQ(ok_envelope(35.0), R"({"ok":true,"value":35.0})");
}

TEST(ReplyGuard, ManyThreadsOneAnswer) {
  // 50 rounds of 4 threads make 200 calls but only 50 answers: the first call in a round wins, and
  // dropping the answered guard adds nothing.
  std::atomic<int> sent{0};
  for (int round = 0; round < 50; ++round) {
    ReplyFn f = shared_reply(ReplyGuard([&](std::string) { ++sent; }));
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([f] { f(ojson(1)); });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(sent.load(), 50);
}

// ---- routing -------------------------------------------------------------

struct Harness {
  CommandRegistry reg;
  // Work the bridge hands off waits here until send() runs it, so a test can also look at it
  // before it runs.
  std::vector<std::function<void()>> tasks, blocking;
  std::vector<std::string> host_ops;
  BridgeRoutes routes;
  Harness() {
    // Echoes its url, which lets a test see exactly what text reached the command.
    reg.add({{"open_url", Runs::Ui, {{"url", ArgType::Text}}},
             [](const Args& a, const CallContext&) -> CmdResult { return ojson(a.text("url")); }});
    reg.add({{"vpn_status", Runs::DaemonLane, {}}, [](const Args&, const CallContext&) -> CmdResult {
               return ojson{{"state", "disconnected"}};
             }});
    routes.commands = &reg;
    routes.spawn_task = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    routes.spawn_blocking = [this](std::function<void()> t) { blocking.push_back(std::move(t)); };
    routes.permitted = [](const std::string& op, const std::string& label, bool local) {
      return permission_granted(op, label, local);
    };
    routes.refusal_text = [](const std::string& op) { return acl_refusal_text(op); };
    // Returning false means the operation is not carried out here; r must then be left unanswered,
    // so that the bridge can send its own "not found" error.
    routes.host_op = [this](const std::string& op, const json&, const std::string&,
                            ReplyGuard& r) {
      if (op != "plugin:window|hide" && op != "plugin:window|is_maximized") return false;
      host_ops.push_back(op);
      if (op == "plugin:window|is_maximized") r.resolve(false); else r.resolve(nullptr);
      return true;
    };
  }
  // Sends one message; runs queued tasks; answers every envelope sent.
  std::vector<std::string> send(std::optional<std::string> text, bool local = true,
                                std::string label = "main") {
    std::vector<std::string> out;
    BridgeMessage m{std::move(text), local, std::move(label)};
    // The guard's callback writes to the local out, so queued work that holds the reply has to
    // finish before send() returns. Draining both vectors below sees to that.
    handle_bridge_message(routes, m, ReplyGuard([&](std::string e) { out.push_back(e); }));
    for (auto& t : tasks) t();
    for (auto& t : blocking) t();
    tasks.clear();
    blocking.clear();
    return out;
  }
};

TEST(Bridge, MalformedMessagesGetClearErrors) {
  Harness h;
  // Where the expected text comes from such a function, a row pins which error is chosen and not
  // its wording. The wording for bad arguments is spelled out after the loop.
  const std::string not_object = error_envelope(bad_message_text());
  const std::string bad_cmd = error_envelope(bad_cmd_text());
  struct Case {
    std::optional<std::string> text;
    std::string want;
  } cases[] = {
      {std::nullopt, not_object},  // undefined or a function
      {"null", not_object},
      {"\"open_url\"", not_object},
      {"42", not_object},
      {"[\"open_url\", {}]", not_object},
      {"{not json", not_object},
      {"{}", bad_cmd},
      {R"({"args":{}})", bad_cmd},
      {R"({"cmd":null})", bad_cmd},
      {R"({"cmd":7,"args":{}})", bad_cmd},
      {R"({"cmd":["open_url"]})", bad_cmd},
      {R"({"cmd":"open_url","args":"x"})", error_envelope(bad_args_text("open_url"))},
      {R"({"cmd":"open_url","args":[]})", error_envelope(bad_args_text("open_url"))},
      {R"({"cmd":"open_url","args":null})", error_envelope(bad_args_text("open_url"))},
      {R"({"cmd":"open_url"})",
       R"({"ok":false,"error":"invalid args `url` for command `open_url`: command open_url missing required key url"})"},
      // Half of a UTF-16 pair, as the page's JSON escapes it, anywhere.
      {R"({"cmd":"open_url","args":{"url":"a\ud800b"}})", error_envelope(lone_surrogate_text())},
      {R"({"cmd":"open_url","args":{"url":"\udc00"}})", error_envelope(lone_surrogate_text())},
      {R"({"cmd":"open_\ud83d","args":{}})", error_envelope(lone_surrogate_text())},
      {R"({"cmd":"open_url","args":{"\udfff":1}})", error_envelope(lone_surrogate_text())},
      {R"({"cmd":"open_url","args":{"url":"\udc00\ud800"}})", error_envelope(lone_surrogate_text())},
      // A whole pair is a character like any other; a bad escape is no surrogate.
      {R"({"cmd":"open_url","args":{"url":"\ud83d\ude00"}})", std::string(R"({"ok":true,"value":")") + "\xF0\x9F\x98\x80\"}"},
      {R"({"cmd":"open_url","args":{"url":"\uzzzz"}})", not_object},
      // A number past a double's range is refused, not thrown at the caller.
      {"[1e322", not_object},
      {R"({"cmd":"open_url","args":{"n":1e999}})", not_object},
  };
  // One harness serves all rows, so a bad message must also leave nothing behind that changes the
  // answer to the next. The size check demands exactly one envelope for each.
  for (const auto& c : cases) {
    auto out = h.send(c.text);
    ASSERT_EQ(out.size(), 1u) << c.text.value_or("<none>");
    EXPECT_EQ(out[0], c.want) << c.text.value_or("<none>");
  }
  EXPECT_EQ(bad_args_text("open_url"),
            "invalid bridge message: `args` of command open_url must be an object");
}

TEST(Bridge, RoutesCommandsAndOperations) {
  Harness h;
  EXPECT_EQ(h.send(R"({"cmd":"open_url","args":{"url":"u"}})"),
            std::vector<std::string>{R"({"ok":true,"value":"u"})"});
  // A task command answers from its task.
  EXPECT_EQ(h.send(R"({"cmd":"vpn_status","args":{}})"),
            std::vector<std::string>{R"({"ok":true,"value":{"state":"disconnected"}})"});
  // Command names are case-sensitive: Open_url does not find open_url.
  EXPECT_EQ(h.send(R"({"cmd":"Open_url","args":{}})"),
            std::vector<std::string>{R"({"ok":false,"error":"Command Open_url not found"})"});
  // In the table but without a body yet.
  EXPECT_EQ(h.send(R"({"cmd":"vpn_connect","args":{}})"),
            std::vector<std::string>{R"({"ok":false,"error":"Command vpn_connect not found"})"});
  EXPECT_EQ(h.send(R"({"cmd":"plugin:window|is_maximized","args":{"label":"main"}})"),
            std::vector<std::string>{R"({"ok":true,"value":false})"});
  EXPECT_EQ(h.send(R"({"cmd":"plugin:window|hide","args":{"label":"main"}})"),
            std::vector<std::string>{R"({"ok":true,"value":null})"});
  // Not granted: refused before anything runs.
  for (const char* op : {"plugin:shell|execute", "plugin:window|set_title", "plugin:store|load",
                         "plugin:window|set_decorations", "plugin:shell|spawn"}) {
    EXPECT_EQ(h.send(std::string(R"({"cmd":")") + op + R"(","args":{}})"),
              std::vector<std::string>{error_envelope(std::string("Command ") + op +
                                                      " not allowed by ACL")});
  }
  // Granted, but nothing carries it out here.
  EXPECT_EQ(h.send(R"({"cmd":"plugin:menu|popup","args":{}})"),
            std::vector<std::string>{R"({"ok":false,"error":"Command plugin:menu|popup not found"})"});
  // Only operations the harness carries out are recorded, in call order. plugin:menu|popup is
  // missing because host_op returns false before recording it.
  EXPECT_EQ(h.host_ops, (std::vector<std::string>{"plugin:window|is_maximized", "plugin:window|hide"}));
}

TEST(Bridge, AnotherOriginIsRefusedEverything) {
  Harness h;
  // The list mixes real commands, a window operation and an unknown name. All get the same
  // refusal, so another origin cannot learn from the answer which commands exist.
  for (const char* cmd : {"open_url", "vpn_status", "plugin:window|hide", "nonexistent"}) {
    auto out = h.send(std::string(R"({"cmd":")") + cmd + R"(","args":{"url":"x"}})", false);
    EXPECT_EQ(out, std::vector<std::string>{error_envelope(std::string("Command ") + cmd +
                                                           " not allowed by ACL")});
  }
  // The hide operation was among those sent and would have been recorded had it reached host_op.
  EXPECT_TRUE(h.host_ops.empty());
  // Bad args from another origin: still the refusal (nothing about our shapes).
  EXPECT_EQ(h.send(R"({"cmd":"open_url","args":5})", false),
            std::vector<std::string>{error_envelope("Command open_url not allowed by ACL")});
}

TEST(Bridge, OversizeMessageRefusedUnparsed) {
  Harness h;
  // The payload alone is 10 * 1024 * 1024 = 10485760 bytes, above the limit of 8388608 that the
  // error text must name.
  std::string big = R"({"cmd":"open_url","args":{"url":")" + std::string(10 * 1024 * 1024, 'a') + "\"}}";
  auto out = h.send(big);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], error_envelope(too_large_text(big.size())));
  EXPECT_NE(out[0].find("8388608"), std::string::npos);
  // Just under the limit goes through.
  std::string fits = R"({"cmd":"open_url","args":{"url":")";
  // The 3 leaves room for the closing quote and two braces, which bring the message to exactly
  // kMaxBridgeMessage bytes. The limit is therefore inclusive.
  fits += std::string(kMaxBridgeMessage - fits.size() - 3, 'b') + "\"}}";
  ASSERT_EQ(fits.size(), kMaxBridgeMessage);
  out = h.send(fits);
  ASSERT_EQ(out.size(), 1u);
  // These 20 characters reach to the opening quote of the value, enough to show a successful text
  // answer without comparing the whole payload.
  EXPECT_EQ(out[0].substr(0, 20), R"({"ok":true,"value":")");
}

TEST(Bridge, DeepNestingRefusedUnparsed) {
  // A megabyte of brackets would overflow the parser's stack.
  Harness h;
  // The brackets come to 2000000 bytes, well under the size limit, so it is the depth check that
  // refuses them.
  EXPECT_EQ(h.send(std::string(1'000'000, '[') + std::string(1'000'000, ']')),
            std::vector<std::string>{error_envelope(too_deep_text())});
  EXPECT_EQ(too_deep_text(), "invalid bridge message: nested deeper than 512 levels");
  // At the limit the message goes through; brackets inside strings do not count.
  auto nested = [](size_t levels) {
    return std::string(levels, '[') + "1" + std::string(levels, ']');
  };
  // The message object and its args object are two levels, so 510 arrays make 512, the deepest
  // allowed. With 511 arrays, below, the depth is 513 and the message is refused.
  std::string at_limit = R"({"cmd":"vpn_status","args":{"x":)" + nested(510) + "}}";
  EXPECT_EQ(h.send(at_limit),
            std::vector<std::string>{R"({"ok":true,"value":{"state":"disconnected"}})"});
  EXPECT_EQ(h.send(R"({"cmd":"vpn_status","args":{"x":)" + nested(511) + "}}"),
            std::vector<std::string>{error_envelope(too_deep_text())});
  // Ends in an escaped quote and a brace. A depth count that took the escaped quote for the end of
  // the string would go wrong from there on.
  std::string in_string = std::string(100'000, '[') + "\\\"{";
  auto out = h.send(R"({"cmd":"open_url","args":{"url":")" + in_string + "\"}}");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].substr(0, 20), R"({"ok":true,"value":")");
}

TEST(Bridge, PluginOpsRunWhereRegistered) {
  Harness h;
  std::thread::id ran_on;
  // Registered without the "plugin:" prefix, yet the page calls it as plugin:secrets|get.
  register_plugin_op("secrets|get", [&](const json& args) -> CmdResult {
    ran_on = std::this_thread::get_id();
    if (!args.contains("key")) return err("no key");
    return ojson(nullptr);
  }, /*off_ui_thread=*/true);
  // Off the UI thread: queued on the blocking pool, answered from there.
  std::vector<std::string> out;
  // Calls the bridge directly, because send() would drain the queue on this thread and hide where
  // the operation was meant to run.
  handle_bridge_message(h.routes, {R"({"cmd":"plugin:secrets|get","args":{"key":"k"}})", true, "main"},
                        ReplyGuard([&](std::string e) { out.push_back(e); }));
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(h.blocking.size(), 1u);
  // Plays the part of the blocking pool. The join comes before out and ran_on are read, so the two
  // threads never touch them at once.
  std::thread t(h.blocking[0]);
  t.join();
  // Without this the next send() would run the finished task a second time.
  h.blocking.clear();
  EXPECT_EQ(out, std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // Another window label is not granted.
  EXPECT_EQ(h.send(R"({"cmd":"plugin:secrets|get","args":{"key":"k"}})", true, "traffic"),
            std::vector<std::string>{error_envelope("Command plugin:secrets|get not allowed by ACL")});
  // A throwing op still answers once.
  register_plugin_op("plugin:secrets|set", [](const json&) -> CmdResult { throw 5; }, false);
  // The operation throws an int, which a handler for std::exception alone would miss. The 12
  // characters compared below cover the failed envelope up to the error, whose wording is left
  // open.
  auto r = h.send(R"({"cmd":"plugin:secrets|set","args":{}})");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].substr(0, 12), R"({"ok":false,)");
}

// The id comes back to the page as an argument of the settle call; only the
// bridge script's own form is taken.
TEST(Bridge, CallIdsOnlyOfTheScriptsForm) {
  struct Row {
    std::string id;
    bool ok;
  };
  // The length rows sit on both sides of the bound: 64 characters pass and 65 do not. The last row
  // gives its length explicitly, since the literal would otherwise end at the NUL and test just
  // "a".
  const Row rows[] = {
      {"k3j2h1-1", true},
      {"ABC-xyz-09", true},
      {std::string(64, 'a'), true},
      {"", false},
      {std::string(65, 'a'), false},
      {"a b", false},
      {"a'); alert(1); ('", false},
      {"a\n1", false},
      {"a/../b", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Row& r : rows) EXPECT_EQ(is_bridge_call_id(r.id), r.ok) << r.id;
}

TEST(Origin, OnlyOurSchemeAndHost) {
  // After the host the URI may end or go on with a slash, a query or a fragment. The refused list
  // below has a longer host, a port, a user part and an upper-case scheme, so a plain prefix test
  // would not do.
  for (const char* u : {"velmora://app", "velmora://app/", "velmora://app/index.html?x#y",
                        "velmora://app#frag", "velmora://app?q"})
    EXPECT_TRUE(is_app_origin_uri(u)) << u;
  for (const char* u : {"velmora://app.evil/", "velmora://appx/", "velmora://app:80/",
                        "velmora://app@evil/", "velmora://other/", "https://app/",
                        "VELMORA://app/", "velmora:/app/", "https://evil.example/velmora://app/",
                        "file:///index.html", "about:blank", "data:text/html,x", ""})
    EXPECT_FALSE(is_app_origin_uri(u)) << u;
  // Navigation is wider than the origin test: about:blank may be loaded although is_app_origin_uri
  // refuses it above.
  EXPECT_TRUE(navigation_allowed("about:blank"));
  EXPECT_FALSE(navigation_allowed("about:srcdoc"));
  EXPECT_FALSE(navigation_allowed("http://127.0.0.1/"));
  EXPECT_FALSE(navigation_allowed("javascript:alert(1)"));
  EXPECT_FALSE(navigation_allowed("blob:https://x/1"));
}

TEST(ThreadPool, HungTasksDoNotStarveOthers) {
  // One thread that stays, at most 16 in all, and 50 ms of idling before an extra one retires.
  ThreadPool pool("test-pool", 1, 16, 50ms);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> done{0};
  // Four tasks that hang until released...
  for (int i = 0; i < 4; ++i)
    pool.spawn([&] {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    });
  // ...do not keep a fifth from finishing.
  std::atomic<bool> quick{false};
  pool.spawn([&] { quick = true; });
  // Polls for up to 200 * 5 ms = 1 s and stops as soon as the task has run, so only a failing run
  // takes the full time.
  for (int i = 0; i < 200 && !quick; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(quick.load());
  // Four threads are still stuck in the wait, so the fifth task needed a thread of its own.
  EXPECT_GE(pool.thread_count(), 5u);
  {
    std::lock_guard lk(mu);
    // Changed under the mutex, so a waiter cannot test the flag, miss the notification and then
    // sleep for good.
    release = true;
  }
  cv.notify_all();
  // Extra threads retire once idle; the base one stays.
  for (int i = 0; i < 200 && pool.thread_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 1u);
  // A throwing task does not take the pool down.
  pool.spawn([] { throw std::runtime_error("x"); });
  // Runs after the throwing task, so its count shows that the pool still works.
  pool.spawn([&] { ++done; });
  for (int i = 0; i < 200 && done == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 1);
}

TEST(ThreadPool, CapQueuesInsteadOfFailing) {
  std::atomic<int> done{0};
  {
    // With no permanent thread and a cap of two, most of the 100 tasks have to queue. The count is
    // read after the pool's destructor, which must have run them all.
    ThreadPool pool("cap-pool", 0, 2, 20ms);
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++done; });
    EXPECT_LE(pool.thread_count(), 2u);
  }  // destruction finishes the queue
  EXPECT_EQ(done.load(), 100);
}

TEST(ThreadPool, QueuedTasksExpireAtTheirDeadline) {
  using Clock = std::chrono::steady_clock;
  // The mutex, flag and counters are declared outside the pool's block because tasks still use
  // them while the pool is being destroyed.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> ran{0}, expired{0};
  std::atomic<double> expired_after{0};
  {
    ThreadPool pool("deadline-pool", 0, 1, 20ms);
    const auto t0 = Clock::now();
    // The only thread hangs...
    pool.spawn([&] {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    });
    // ...so the queued task ends as expired at its deadline, not when the
    // thread comes free.
    pool.spawn([&] { ++ran; }, t0 + 150ms, [&] {
      // Stored before the counter goes up, so the polling loop below cannot see the expiry without
      // its time.
      expired_after = std::chrono::duration<double>(Clock::now() - t0).count();
      ++expired;
    });
    // One with time to spare runs once the thread is free.
    pool.spawn([&] { ++ran; }, t0 + 60s, [&] { ++expired; });
    for (int i = 0; i < 200 && expired == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(expired.load(), 1);
    // The deadline is 0.15 s; the lower bound allows 10 ms of slack and the upper one leaves room
    // for a slow machine.
    EXPECT_GE(expired_after.load(), 0.14);
    EXPECT_LT(expired_after.load(), 1.0);
    // The only thread is still blocked, so the task with 60 s to spare has neither run nor
    // expired.
    EXPECT_EQ(ran.load(), 0);
    {
      std::lock_guard lk(mu);
      release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 200 && ran == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran.load(), 1);
    // Queued at destruction: each still ends once, run or expired.
    for (int i = 0; i < 20; ++i) pool.spawn([&] { ++ran; }, Clock::now() + 60s, [&] { ++expired; });
  }
  // One expired task, one that ran after the release and the 20 queued last make 22. The blocking
  // task touches neither counter.
  EXPECT_EQ(ran.load() + expired.load(), 22);
}

}  // namespace
}  // namespace velmora

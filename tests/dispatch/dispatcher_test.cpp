/*
 * Drives dispatch with the app's own command table or with small registries built in a test, and
 * checks who answers, with what text, on which route (inline, task or daemon lane) and how often.
 * Many tests pair registry_for, which keeps the app's specs but swaps in bodies that log to a
 * Probe, with call, which runs spawned tasks once dispatch has returned. The bodies hold the Probe
 * by reference, so it has to outlive the calls. Tests about routing, clocks or late answers pass
 * dispatch their own callbacks, and the later ones declare their own bodies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/run.h"
#include "dispatch/commands.h"

namespace velmora {
namespace {

// The commands as the app declares them.
const std::vector<Command>& app_commands() {
  // Built on first use and kept until the program ends, so the reference handed out stays valid
  // while tests loop over it.
  static const CommandRegistry reg = [] {
    CommandRegistry r;
    register_commands(r);
    return r;
  }();
  return reg.commands();
}

// Records what a body received.
struct Probe {
  // One line per body run, in run order: the name, the command seen in the context, then each
  // decoded argument as key=JSON, as in `singbox_connect ctx=singbox_connect configJson="c"`.
  std::vector<std::string> calls;
};

// The app's command specs with bodies that record what they were given.
CommandRegistry registry_for(Probe& probe) {
  CommandRegistry reg;
  for (const auto& c : app_commands()) {
    std::string name = c.spec.name;
    // The probe is captured by reference and the name by value, since the loop's string is gone by
    // the time the body runs.
    reg.add({c.spec, [&probe, name](const Args& a, const CallContext& ctx) -> CmdResult {
               std::string line = name + " ctx=" + ctx.command;
               for (const auto& [k, v] : a.values_) line += " " + k + "=" + v.dump();
               probe.calls.push_back(line);
               // The fixed answer lets a test tell this body from another one declared under the
               // same name.
               return ojson("done");
             }});
  }
  return reg;
}

// `result` stays empty when nothing answered, so check `replies` or `result` before dereferencing
// it. `replies` is a count rather than a flag so that a second answer shows up.
struct Outcome {
  bool handled = false;
  int replies = 0;
  std::optional<CmdResult> result;
};

// Makes one call and finishes it before returning. No lane callback is passed, so commands
// declared for the daemon lane arrive at the spawn callback too and run here like any task.
Outcome call(const CommandRegistry& reg, const std::string& name, const json& payload,
             bool bytes = false) {
  Outcome o;
  std::vector<std::function<void()>> tasks;
  o.handled = dispatch(
      reg, CallContext{}, name, payload, bytes,
      [&](CmdResult r) {
        // This callback refers to the local `o`, so it suits only bodies that answer before call
        // returns. A body that keeps its reply for later has to be dispatched by hand.
        ++o.replies;
        o.result.emplace(std::move(r));
      },
      [&](std::function<void()> t) { tasks.push_back(std::move(t)); });
  // Queued tasks run only now, after dispatch has returned, on the test's own thread, so the
  // outcome needs no locking.
  for (auto& t : tasks) t();
  return o;
}

TEST(Dispatcher, NamesMatchExactly) {
  Probe probe;
  auto reg = registry_for(probe);
  // Near misses of a real name: other case, a space before or after, a trailing newline, a mere
  // prefix, plus a foreign name and the empty one. No trimming or case folding may turn them into
  // a match.
  for (const char* name : {"Open_url", "open_url ", " open_url", "open", "OPEN_URL", "open_url\n",
                           "plugin:window|hide", ""}) {
    auto o = call(reg, name, json::object());
    EXPECT_FALSE(o.handled) << name;
    // For an unknown name dispatch returns false and leaves the reply callback alone; the
    // not-found text comes from a separate function.
    EXPECT_EQ(o.replies, 0) << name;
  }
  EXPECT_TRUE(probe.calls.empty());
  EXPECT_EQ(command_not_found_text("Open_url"), "Command Open_url not found");
  // Adding or removing an app command changes this number, and also the inline and spawned counts
  // checked further down, which add up to it (4 + 25).
  EXPECT_EQ(app_commands().size(), 29u);
}

// A second declaration under a taken name is refused at once, whatever it
// declares; the first keeps its calls.
TEST(Dispatcher, ATakenNameIsRefusedAtRegistration) {
  Probe probe;
  auto reg = registry_for(probe);
  auto other = [](const Args&, const CallContext&) -> CmdResult { return ojson("second"); };
  // The same route and arguments, a different route without arguments, and a second name: the
  // refusal depends on the name alone.
  for (const auto& spec : {CommandSpec{"open_url", Runs::Ui, {{"url", ArgType::Text}}},
                           CommandSpec{"open_url", Runs::Task, {}},
                           CommandSpec{"vpn_status", Runs::DaemonLane, {}}}) {
    try {
      reg.add({spec, other});
      ADD_FAILURE() << spec.name << " was taken a second time";
    } catch (const std::logic_error& e) {
      // The message has to quote the clashing name in backticks, so that a startup failure points
      // at the declaration.
      EXPECT_NE(std::string(e.what()).find(std::string("`") + spec.name + "`"), std::string::npos)
          << e.what();
    }
  }
  // A refused add leaves no entry behind.
  EXPECT_EQ(reg.commands().size(), app_commands().size());
  auto o = call(reg, "open_url", json{{"url", "x"}});
  ASSERT_TRUE(o.result && o.result->ok());
  EXPECT_EQ(o.result->value(), ojson("done"));
  // The second refused spec asked for Runs::Task, so Ui here shows that the first spec survived
  // along with its body.
  EXPECT_EQ(reg.find("open_url")->spec.runs, Runs::Ui);
  // The app's own declarations hold no name twice.
  CommandRegistry twice;
  // This first pass would itself throw, and fail the test, if the app declared a name twice; the
  // second pass has to throw because the names are now taken.
  register_commands(twice);
  EXPECT_THROW(register_commands(twice), std::logic_error);
}

// Compares whole error texts, so any change of wording in the decoder shows here. The form is the
// key, the command, then the reason; a missing key and a null value give different reasons for a
// required argument.
TEST(Dispatcher, DecodingTexts) {
  struct Case {
    const char* cmd;
    // nlohmann turns a braced list of pairs that start with a string into an object, so {{"url",
    // 5}} means {"url":5}. Arrays are spelled json::array to avoid that reading.
    json args;
    const char* error;  // nullptr: the body runs
  } cases[] = {
      {"open_url", json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", {{"url", nullptr}},
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", {{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"open_url", {{"url", -3}},
       "invalid args `url` for command `open_url`: invalid type: integer `-3`, expected a string"},
      {"open_url", {{"url", 1.5}},
       "invalid args `url` for command `open_url`: invalid type: floating point `1.5`, expected a string"},
      {"open_url", {{"url", 2.0}},
       "invalid args `url` for command `open_url`: invalid type: floating point `2.0`, expected a string"},
      {"open_url", {{"url", true}},
       "invalid args `url` for command `open_url`: invalid type: boolean `true`, expected a string"},
      {"open_url", {{"url", json::array({1})}},
       "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
      {"open_url", {{"url", json::object()}},
       "invalid args `url` for command `open_url`: invalid type: map, expected a string"},
      {"set_auto_start", {{"enabled", "true"}},
       "invalid args `enabled` for command `set_auto_start`: invalid type: string \"true\", expected a boolean"},
      {"set_auto_start", {{"enabled", nullptr}},
       "invalid args `enabled` for command `set_auto_start`: invalid type: null, expected a boolean"},
      {"vpn_ping_servers", {{"serverIds", "a"}},
       "invalid args `serverIds` for command `vpn_ping_servers`: invalid type: string \"a\", expected a sequence"},
      {"vpn_ping_servers", {{"serverIds", json::array({"a", 7})}},
       "invalid args `serverIds` for command `vpn_ping_servers`: invalid type: integer `7`, expected a string"},
      {"singbox_connect", {{"configJson", nullptr}},
       "invalid args `configJson` for command `singbox_connect`: invalid type: null, expected a string"},
      // The first failing key in table order is the one reported.
      {"ovpn_save_profile", {{"content", 1}},
       "invalid args `filename` for command `ovpn_save_profile`: command ovpn_save_profile missing required key filename"},
      {"ovpn_save_profile", {{"filename", "a"}, {"content", 1}},
       "invalid args `content` for command `ovpn_save_profile`: invalid type: integer `1`, expected a string"},
      {"singbox_connect", {{"configJson", "{}"}, {"protocol", 3}},
       "invalid args `protocol` for command `singbox_connect`: invalid type: integer `3`, expected a string"},
      // Quotes in a found string are escaped in its rendering.
      {"open_url", {{"url", 1}, {"x", "y"}},
       "invalid args `url` for command `open_url`: invalid type: integer `1`, expected a string"},
      {"set_auto_start", {{"enabled", "a\"b"}},
       "invalid args `enabled` for command `set_auto_start`: invalid type: string \"a\\\"b\", expected a boolean"},
      // Accepted: optional absent or null, extra keys ignored.
      {"singbox_connect", {{"configJson", "{}"}}, nullptr},
      {"singbox_connect", {{"configJson", "{}"}, {"protocol", nullptr}, {"vpnMode", nullptr}}, nullptr},
      {"vpn_ping_servers", json::object(), nullptr},
      {"vpn_ping_servers", {{"serverIds", nullptr}}, nullptr},
      {"vpn_ping_servers", {{"serverIds", json::array()}}, nullptr},
      {"singbox_status", {{"manager", "evil"}}, nullptr},
      {"open_url", {{"url", ""}, {"extra", 1}}, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh probe and registry per case, so the call counts below belong to this case alone.
    Probe probe;
    auto reg = registry_for(probe);
    auto o = call(reg, c.cmd, c.args);
    ASSERT_TRUE(o.handled) << c.cmd;
    // Has to be an ASSERT: the lines below dereference the result, which is empty when nobody
    // replied.
    ASSERT_EQ(o.replies, 1) << c.cmd;
    if (c.error) {
      ASSERT_FALSE(o.result->ok()) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(o.result->error(), c.error);
      // A decoding error has to be answered without running the body at all.
      EXPECT_TRUE(probe.calls.empty()) << "body ran for " << c.cmd;
    } else {
      ASSERT_TRUE(o.result->ok()) << c.cmd << " " << o.result->error();
      ASSERT_EQ(probe.calls.size(), 1u);
    }
  }
}

TEST(Dispatcher, BodiesSeeOnlyTableKeys) {
  Probe probe;
  auto reg = registry_for(probe);
  // Of these keys just configJson gets through: vpnMode is optional and null, so it is dropped as
  // if absent, and manager is not among the command's arguments.
  call(reg, "singbox_connect", {{"configJson", "c"}, {"vpnMode", nullptr}, {"manager", 1}});
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_EQ(probe.calls[0], "singbox_connect ctx=singbox_connect configJson=\"c\"");
}

TEST(Dispatcher, BytesPayload) {
  Probe probe;
  auto reg = registry_for(probe);
  // With the bytes flag set there is no JSON object to look keys up in, so the first argument the
  // command needs fails with a reason of its own instead of "missing required key".
  auto o = call(reg, "open_url", json(), /*bytes=*/true);
  ASSERT_EQ(o.replies, 1);
  EXPECT_EQ(o.result->error(),
            "invalid args `url` for command `open_url`: command open_url expected a value for key "
            "url but the IPC call used a bytes payload");
  // A command without arguments does not care.
  o = call(reg, "flush_dns", json(), /*bytes=*/true);
  EXPECT_TRUE(o.result->ok());
}

TEST(Dispatcher, UiCommandsRunInlineAndTasksAreSpawned) {
  Probe probe;
  auto reg = registry_for(probe);
  int inline_count = 0, spawned = 0;
  for (const auto& c : app_commands()) {
    const CommandSpec& spec = c.spec;
    bool answered_inline = false;
    std::vector<std::function<void()>> tasks;
    json args = json::object();
    // Gives each required argument a value of its type and leaves the optional ones out, which
    // decoding accepts, so the calls are well formed for the whole table.
    for (const auto& a : spec.args) {
      if (a.type == ArgType::Text) args[a.key] = "x";
      if (a.type == ArgType::Bool) args[a.key] = true;
      if (a.type == ArgType::Record) args[a.key] = json::object();
    }
    // No lane callback here either, so daemon commands count as spawned tasks in this test.
    ASSERT_TRUE(dispatch(
        reg, CallContext{}, spec.name, args, false, [&](CmdResult) { answered_inline = true; },
        [&](std::function<void()> t) { tasks.push_back(std::move(t)); }));
    if (spec.on_ui()) {
      EXPECT_TRUE(answered_inline) << spec.name;
      EXPECT_TRUE(tasks.empty()) << spec.name;
      ++inline_count;
    } else {
      // Nothing may be answered before the task runs; the same flag has to turn true once it has.
      EXPECT_FALSE(answered_inline) << spec.name;
      ASSERT_EQ(tasks.size(), 1u) << spec.name;
      tasks[0]();
      EXPECT_TRUE(answered_inline) << spec.name;
      ++spawned;
    }
  }
  // native_http_request and check_public_ip run as tasks (the window must not
  // freeze while they wait); flush_dns and get_system_info only start their
  // programs on the UI thread and answer when those end.
  EXPECT_EQ(inline_count, 4);
  EXPECT_EQ(spawned, 25);
  // Pins which four commands make up the inline count, so that two commands swapping routes cannot
  // cancel out.
  for (const char* name : {"open_url", "set_auto_start", "flush_dns", "get_system_info"}) {
    const Command* c = reg.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->spec.on_ui()) << name;
  }
}

// Every command that waits for the tunnel daemon goes to the lane; the rest
// never do, and a lane call that got no thread answers that.
TEST(Dispatcher, DaemonCommandsRunOnTheirLane) {
  Probe probe;
  auto reg = registry_for(probe);
  // Has to be kept in step with the commands declared for the lane: the final comparison fails on
  // a missing name as well as on an extra one.
  const std::set<std::string> daemon_bound = {
      "reset_network",      "vpn_status",      "vpn_connect",   "vpn_disconnect",
      "singbox_connect",    "singbox_disconnect", "singbox_status", "singbox_traffic_stats",
      "ovpn_connect",       "ovpn_disconnect", "ovpn_status"};
  std::set<std::string> on_lane;
  for (const auto& c : app_commands()) {
    const CommandSpec& spec = c.spec;
    // UI commands run inline and would reach neither of the callbacks counted below.
    if (spec.on_ui()) continue;
    int tasks = 0, lane = 0;
    std::optional<CmdResult> answer;
    std::vector<LaneExpiredFn> expiries;
    // The arguments are left empty on purpose of routing alone: singbox_connect lacks its required
    // configJson and still has to be handed to the lane.
    ASSERT_TRUE(dispatch(
        reg, CallContext{}, spec.name, json::object(), false,
        [&](CmdResult r) { answer.emplace(std::move(r)); },
        [&](std::function<void()>) { ++tasks; },
        [&](std::function<void()>, LaneExpiredFn expired) {
          ++lane;
          expiries.push_back(std::move(expired));
        }));
    EXPECT_EQ(tasks + lane, 1) << spec.name;
    if (lane) on_lane.insert(spec.name);
    // Expiry is told how long the wait was, and that number ends up in the text: 10000 in, "within
    // 10000 ms" out.
    for (auto& e : expiries) e(std::chrono::milliseconds(10000));
    if (lane) {
      ASSERT_TRUE(answer) << spec.name;
      EXPECT_EQ(answer->error(), "daemon lane full: the call got no thread within 10000 ms");
    }
  }
  EXPECT_EQ(on_lane, daemon_bound);
}

TEST(Dispatcher, BodyErrorsAndThrowsAnswerOnce) {
  // Starts from an empty registry, so familiar names can be declared again with bodies that fail.
  CommandRegistry reg;
  reg.add(declare_command<NoArgs>("flush_dns", Runs::Ui, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult { return err("nope"); }));
  reg.add(declare_command<NoArgs>("get_system_info", Runs::Ui, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult {
                                    // The exception must not escape dispatch: the caller still
                                    // gets one reply, and it is an error.
                                    throw std::runtime_error("boom");
                                  }));
  auto o = call(reg, "flush_dns", json::object());
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(o.result->error(), "nope");
  o = call(reg, "get_system_info", json::object());
  EXPECT_EQ(o.replies, 1);
  EXPECT_FALSE(o.result->ok());
  // A name that was not registered is "not found".
  o = call(reg, "vpn_status", json::object());
  EXPECT_FALSE(o.handled);
  EXPECT_EQ(o.replies, 0);
}

// A declaration's record gets the decoded values of its fields, by key.
TEST(Dispatcher, DeclaredRecordsReceiveTheirFields) {
  // One member for each kind of field used here; the argument type follows from the member's C++
  // type, as the spec checks below show for the optional list and the json member.
  struct Rec {
    std::string text;
    std::optional<std::string> opt;
    std::optional<std::vector<std::string>> list;
    bool flag = false;
    json record;
  };
  std::vector<std::string> seen;
  CommandRegistry reg;
  // The keys differ from the member names, so a value can reach its member only through the
  // pairing made by arg().
  reg.add(declare_command<Rec>(
      "probe", Runs::Ui, CallBound::none(),
      {arg("t", &Rec::text), arg("o", &Rec::opt), arg("l", &Rec::list), arg("f", &Rec::flag),
       arg("r", &Rec::record)},
      [&](const Rec& r, CallContext& ctx) -> CmdResult {
        seen.push_back(ctx.command + " t=" + r.text + " o=" + r.opt.value_or("<none>") +
                       " l=" + (r.list ? json(*r.list).dump() : "<none>") +
                       " f=" + (r.flag ? "1" : "0") + " r=" + r.record.dump());
        return ojson(nullptr);
      }));
  ASSERT_EQ(reg.commands().size(), 1u);
  const CommandSpec& spec = reg.find("probe")->spec;
  // The spec keeps the arguments in the order they were declared, which is also the order in which
  // decoding reports the first failure.
  ASSERT_EQ(spec.args.size(), 5u);
  EXPECT_EQ(std::string(spec.args[2].key), "l");
  EXPECT_EQ(spec.args[2].type, ArgType::OptTextArray);
  EXPECT_EQ(spec.args[4].type, ArgType::Record);

  // The second case covers the edges: an empty text is a value, `o` is null and `l` is absent yet
  // both end up empty, `extra` is ignored, and the json member takes an array as readily as an
  // object.
  const json cases[] = {
      {{"t", "a"}, {"o", "b"}, {"l", {"x", "y"}}, {"f", true}, {"r", {{"k", 1}}}},
      {{"t", ""}, {"o", nullptr}, {"f", false}, {"r", json::array({1})}, {"extra", 1}},
  };
  for (const auto& c : cases) {
    auto o = call(reg, "probe", c);
    ASSERT_TRUE(o.result && o.result->ok()) << c.dump();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(probe t=a o=b l=["x","y"] f=1 r={"k":1})",
                      R"(probe t= o=<none> l=<none> f=0 r=[1])",
                  }));
  // A wrong type never reaches the record.
  auto bad = call(reg, "probe", {{"t", "a"}, {"f", true}, {"r", {}}, {"l", {"x", 2}}});
  EXPECT_EQ(bad.result->error(),
            "invalid args `l` for command `probe`: invalid type: integer `2`, expected a string");
  // Still the two lines from the good cases, so the bad call did not run the body.
  EXPECT_EQ(seen.size(), 2u);
}

// The body's clock starts when it gets its thread, not when the call arrived
// (a lane's wait has a bound of its own), and each call has its own clock.
TEST(Dispatcher, EachCallCarriesItsOwnClock) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::optional<Clock::time_point>> firsts, seconds;
  CommandRegistry reg;
  reg.add(declare_command<NoArgs>("vpn_status", Runs::DaemonLane, CallBound::none(), {},
                                  [&](NoArgs&, CallContext& ctx) -> CmdResult {
                                    // The start can be taken once per call: the first take yields
                                    // a time, the second yields nothing.
                                    firsts.push_back(ctx.clock.take_daemon_start());
                                    seconds.push_back(ctx.clock.take_daemon_start());
                                    return ojson(nullptr);
                                  }));
  std::vector<std::function<void()>> queued;
  // Holds the work back and ignores the expiry, so the test decides when each call gets its
  // thread.
  const auto lane = [&](std::function<void()> run, LaneExpiredFn) { queued.push_back(std::move(run)); };
  const auto arrived = Clock::now();
  // Both calls are queued before either runs. If they shared a clock, the first body would use up
  // the start and the second would find none.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(dispatch(reg, CallContext{}, "vpn_status", json::object(), false, [](CmdResult) {},
                         [](std::function<void()>) { FAIL() << "not on the lane"; }, lane));
  // Puts a clear gap between arrival and start. A clock started in dispatch would read about 50 ms
  // before `taken` and fail the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto taken = Clock::now();
  for (auto& run : queued) run();
  ASSERT_EQ(firsts.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(firsts[i]) << i;
    EXPECT_GE(*firsts[i], taken) << "counted from the arrival, " << i;
    EXPECT_GT(*firsts[i], arrived);
    EXPECT_FALSE(seconds[i]) << "a later daemon call counts from its own start";
  }
}

TEST(Dispatcher, ManagedObjectMissingNamesParamAndCommand) {
  struct Thing {};
  ManagedState state;
  // Filled by hand, without dispatch. It holds a plain pointer to `state`, which therefore has to
  // live as long as the context is used.
  CallContext ctx;
  ctx.state = &state;
  ctx.command = "singbox_status";
  auto r = ctx.require<Thing>("manager");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`manager`"), std::string::npos);
  EXPECT_NE(r.error().find("`singbox_status`"), std::string::npos);
  // The object is registered without a name, so the lookup goes by type; "manager" serves to name
  // the parameter in the error.
  state.manage(std::make_shared<Thing>());
  EXPECT_TRUE(ctx.require<Thing>("manager").ok());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

struct TextArg {
  std::string url;
};

// A deferred body holds no thread: the call is answered by whoever ends its
// wait, once; its arguments are decoded as for any body, and a body that
// throws before answering still answers.
TEST(Dispatcher, ADeferredBodyAnswersLaterAndOnce) {
  CommandRegistry reg;
  // Keeps the reply functions after their bodies have returned, which is what leaves a call open.
  std::vector<ReplyFn> waiting;
  std::string seen;
  reg.add(declare_deferred_command<TextArg>(
      "open_url", Runs::Task, CallBound::none(), {arg("url", &TextArg::url)},
      [&](TextArg& a, CallContext& ctx, ReplyFn reply) {
        seen = ctx.command + " " + a.url;
        waiting.push_back(std::move(reply));
      }));
  reg.add(declare_deferred_command<NoArgs>("flush_dns", Runs::Ui, CallBound::none(), {},
                                           [](NoArgs&, CallContext&, ReplyFn) {
                                             // Throws without having replied, so the answer has to
                                             // come from the dispatching side.
                                             throw std::runtime_error("boom");
                                           }));
  reg.add(declare_deferred_command<NoArgs>("get_system_info", Runs::Ui, CallBound::none(), {},
                                           [](NoArgs&, CallContext&, ReplyFn reply) {
                                             // Replies and then throws: the first answer stands
                                             // and the exception must not add a second.
                                             reply(ojson("first"));
                                             throw std::runtime_error("after the answer");
                                           }));

  int replies = 0;
  std::optional<CmdResult> answer;
  // Dispatched by hand because the answer comes later, when call's local outcome would be gone.
  // The spawn callback runs the task in place, so the body has finished when dispatch returns.
  ASSERT_TRUE(dispatch(
      reg, CallContext{}, "open_url", json{{"url", "https://a.example/"}}, false,
      [&](CmdResult r) {
        ++replies;
        answer.emplace(std::move(r));
      },
      [](std::function<void()> t) { t(); }));
  EXPECT_EQ(seen, "open_url https://a.example/");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(replies, 0) << "answered before its wait ended";
  // Works on a copy of the reply function. Copies have to share the "already answered" state: of
  // the two replies here and the third through the original below, just "late" may count.
  std::thread later([reply = waiting[0]] {
    reply(ojson("late"));
    reply(ojson("again"));
  });
  // The join also makes the thread's writes to `replies` and `answer` visible here; both are plain
  // variables without a lock.
  later.join();
  waiting[0](err("and again"));
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(dump_compact(answer->value()), R"("late")");

  // Its arguments are checked before the body runs.
  auto o = call(reg, "open_url", json::object());
  // Decoding failed before the body ran, so the call is answered at once and nothing is added to
  // `waiting`.
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(o.result->error(),
            "invalid args `url` for command `open_url`: command open_url missing required key url");

  o = call(reg, "flush_dns", json::object());
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(o.result->error(), "internal error: boom");
  o = call(reg, "get_system_info", json::object());
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(dump_compact(o.result->value()), R"("first")");
}

}  // namespace
}  // namespace velmora

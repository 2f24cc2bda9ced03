#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "dispatch/commands.h"

namespace velmora {
namespace {

// Records what a body received.
struct Probe {
  std::vector<std::string> calls;
};

CommandRegistry registry_for(Probe& probe) {
  CommandRegistry reg;
  for (const auto& spec : command_table()) {
    std::string name = spec.name;
    reg.add(name, [&probe, name](const Args& a, const CallContext& ctx) -> CmdResult {
      std::string line = name + " ctx=" + ctx.command;
      for (const auto& [k, v] : a.values_) line += " " + k + "=" + v.dump();
      probe.calls.push_back(line);
      return ojson("done");
    });
  }
  return reg;
}

struct Outcome {
  bool handled = false;
  int replies = 0;
  std::optional<CmdResult> result;
};

Outcome call(const CommandRegistry& reg, const std::string& name, const json& payload,
             bool bytes = false) {
  Outcome o;
  std::vector<std::function<void()>> tasks;
  o.handled = dispatch(
      reg, CallContext{}, name, payload, bytes,
      [&](CmdResult r) {
        ++o.replies;
        o.result.emplace(std::move(r));
      },
      [&](std::function<void()> t) { tasks.push_back(std::move(t)); });
  for (auto& t : tasks) t();
  return o;
}

TEST(Dispatcher, NamesMatchExactly) {
  Probe probe;
  auto reg = registry_for(probe);
  for (const char* name : {"Open_url", "open_url ", " open_url", "open", "OPEN_URL", "open_url\n",
                           "plugin:window|hide", ""}) {
    auto o = call(reg, name, json::object());
    EXPECT_FALSE(o.handled) << name;
    EXPECT_EQ(o.replies, 0) << name;
  }
  EXPECT_TRUE(probe.calls.empty());
  EXPECT_EQ(command_not_found_text("Open_url"), "Command Open_url not found");
  EXPECT_EQ(command_table().size(), 29u);
}

TEST(Dispatcher, DecodingTexts) {
  struct Case {
    const char* cmd;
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
    Probe probe;
    auto reg = registry_for(probe);
    auto o = call(reg, c.cmd, c.args);
    ASSERT_TRUE(o.handled) << c.cmd;
    ASSERT_EQ(o.replies, 1) << c.cmd;
    if (c.error) {
      ASSERT_FALSE(o.result->ok()) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(o.result->error(), c.error);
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
  call(reg, "singbox_connect", {{"configJson", "c"}, {"vpnMode", nullptr}, {"manager", 1}});
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_EQ(probe.calls[0], "singbox_connect ctx=singbox_connect configJson=\"c\"");
}

TEST(Dispatcher, BytesPayload) {
  Probe probe;
  auto reg = registry_for(probe);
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
  for (const auto& spec : command_table()) {
    bool answered_inline = false;
    std::vector<std::function<void()>> tasks;
    json args = json::object();
    for (const auto& a : spec.args) {
      if (a.type == ArgType::Text) args[a.key] = "x";
      if (a.type == ArgType::Bool) args[a.key] = true;
      if (a.type == ArgType::Record) args[a.key] = json::object();
    }
    ASSERT_TRUE(dispatch(
        reg, CallContext{}, spec.name, args, false, [&](CmdResult) { answered_inline = true; },
        [&](std::function<void()> t) { tasks.push_back(std::move(t)); }));
    if (spec.on_ui) {
      EXPECT_TRUE(answered_inline) << spec.name;
      EXPECT_TRUE(tasks.empty()) << spec.name;
      ++inline_count;
    } else {
      EXPECT_FALSE(answered_inline) << spec.name;
      ASSERT_EQ(tasks.size(), 1u) << spec.name;
      tasks[0]();
      EXPECT_TRUE(answered_inline) << spec.name;
      ++spawned;
    }
  }
  // native_http_request, check_public_ip, flush_dns and get_system_info run as
  // tasks (the window must not freeze while they wait).
  EXPECT_EQ(inline_count, 2);
  EXPECT_EQ(spawned, 27);
  for (const char* name : {"open_url", "set_auto_start"}) EXPECT_TRUE(find_command(name)->on_ui) << name;
}

// Every command that waits for the tunnel daemon goes to the lane; the rest
// never do, and a lane call that got no thread answers that.
TEST(Dispatcher, DaemonCommandsRunOnTheirLane) {
  Probe probe;
  auto reg = registry_for(probe);
  const std::set<std::string> daemon_bound = {
      "reset_network",      "vpn_status",      "vpn_connect",   "vpn_disconnect",
      "singbox_connect",    "singbox_disconnect", "singbox_status", "singbox_traffic_stats",
      "ovpn_connect",       "ovpn_disconnect", "ovpn_status"};
  std::set<std::string> on_lane;
  for (const auto& spec : command_table()) {
    if (spec.on_ui) continue;
    int tasks = 0, lane = 0;
    std::optional<CmdResult> answer;
    std::vector<LaneExpiredFn> expiries;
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
    for (auto& e : expiries) e(std::chrono::milliseconds(10000));
    if (lane) {
      ASSERT_TRUE(answer) << spec.name;
      EXPECT_EQ(answer->error(), "daemon lane full: the call got no thread within 10000 ms");
    }
  }
  EXPECT_EQ(on_lane, daemon_bound);
}

TEST(Dispatcher, BodyErrorsAndThrowsAnswerOnce) {
  CommandRegistry reg;
  reg.add("flush_dns", [](const Args&, const CallContext&) -> CmdResult { return err("nope"); });
  reg.add("get_system_info",
          [](const Args&, const CallContext&) -> CmdResult { throw std::runtime_error("boom"); });
  auto o = call(reg, "flush_dns", json::object());
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(o.result->error(), "nope");
  o = call(reg, "get_system_info", json::object());
  EXPECT_EQ(o.replies, 1);
  EXPECT_FALSE(o.result->ok());
  // A name of the table without a body yet is "not found".
  o = call(reg, "vpn_status", json::object());
  EXPECT_FALSE(o.handled);
  EXPECT_EQ(o.replies, 0);
}

TEST(Dispatcher, ManagedObjectMissingNamesParamAndCommand) {
  struct Thing {};
  ManagedState state;
  CallContext ctx{&state, nullptr, "singbox_status"};
  auto r = ctx.require<Thing>("manager");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`manager`"), std::string::npos);
  EXPECT_NE(r.error().find("`singbox_status`"), std::string::npos);
  state.manage(std::make_shared<Thing>());
  EXPECT_TRUE(ctx.require<Thing>("manager").ok());
}

}  // namespace
}  // namespace velmora

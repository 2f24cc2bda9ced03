/*
 * Checks how long a caller may wait for each command, starting from the registry that
 * configure_commands fills. Declared bounds pass through CallBounds with invented daemon timings,
 * are then compared with a hand-written table of kinds, and are finally compared with the
 * call_bound function that start-up leaves in the builder. An empty optional means the command has
 * no bound. The first two tests share one registry built on first use; the last needs a builder of
 * its own.
 */
#include "app/call_bounds.h"

#include <gtest/gtest.h>

#include <set>

#include "app/run.h"
#include "host/app.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The commands as start-up declares them.
const CommandRegistry& declared() {
  static const CommandRegistry reg = [] {
    AppBuilder builder;
    configure_commands(builder, RunOptions{});
    // Returning a member copies it, so the registry lives on after the local builder is destroyed
    // at the end of the lambda.
    return builder.commands;
  }();
  return reg;
}

TEST(CommandBound, EachCommandsBoundCoversEverythingItWaitsFor) {
  // The timings differ so that each sum shows its parts: with the 700 ms lane wait, a status is
  // 700 + 1000 = 1700, a connect 700 + 20000 + 1000 = 21700 and a disconnect 700 + 3000 + 1000 =
  // 4700. Leaving out the wait or the fresh status changes the total.
  DaemonBounds d;
  d.status = 1000ms;
  d.connect = 20000ms;
  d.disconnect = 3000ms;
  const milliseconds lane = 700ms;
  const CallBounds bounds(declared());
  struct Case {
    const char* cmd;
    // For native_http_request the input may be an object or an array by position. An object with
    // timeout_ms absent or null gets 15000 ms, but an array must carry the limit as its fifth
    // element: four elements give no bound. Zero, negative, huge and string limits also give none
    // instead of falling back to the default.
    json args;
    std::optional<milliseconds> want;
  } cases[] = {
      {"vpn_status", json::object(), 1700ms},
      {"singbox_status", json::object(), 1700ms},
      {"singbox_traffic_stats", json::object(), 1700ms},
      {"ovpn_status", json::object(), 1700ms},
      // The call itself, then the fresh status.
      {"singbox_connect", json::object(), 21700ms},
      {"ovpn_connect", json::object(), 21700ms},
      {"vpn_connect", json::object(), 21700ms},
      {"singbox_disconnect", json::object(), 4700ms},
      {"ovpn_disconnect", json::object(), 4700ms},
      {"vpn_disconnect", json::object(), 4700ms},
      {"check_public_ip", json::object(), 5000ms},
      // Each outside program it runs, within its bound; the reset after the
      // lane's wait and the forced disconnect.
      {"get_system_info", json::object(), 2000ms},
      {"flush_dns", json::object(), 4000ms},
      {"reset_network", json::object(), 700ms + 3000ms + 8000ms},
      // The request's own limit, or its default.
      {"native_http_request", json{{"input", {{"method", "GET"}, {"url", "http://x/"}}}}, 15000ms},
      {"native_http_request",
       json{{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", nullptr}}}}, 15000ms},
      {"native_http_request",
       json{{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", 2500}}}}, 2500ms},
      {"native_http_request",
       json{{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", 0}}}}, std::nullopt},
      {"native_http_request",
       json{{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", 100000000000000ull}}}}, std::nullopt},
      {"native_http_request", json{{"input", "not a record"}}, std::nullopt},
      {"native_http_request", json{{"input", json::array({"GET", "http://x/", nullptr, nullptr, 2500})}},
       2500ms},
      {"native_http_request", json{{"input", json::array({"GET", "http://x/", nullptr, nullptr})}},
       std::nullopt},
      {"native_http_request",
       json{{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", -1}}}}, std::nullopt},
      {"native_http_request",
       json{{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", "2500"}}}}, std::nullopt},
      // Only the limit is read, not the record around it: the task decodes
      // (and refuses) the rest.
      {"native_http_request",
       json{{"input", {{"method", 7}, {"body", json::array()}, {"timeout_ms", 2500}}}}, 2500ms},
      {"native_http_request", json::object(), std::nullopt},
      // The desktop: no bound of ours.
      {"open_logs_dir", json::object(), std::nullopt},
      {"plugin:secrets|get", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = bounds.of(c.cmd, c.args, d, lane);
    // Presence is compared before the values, so a missing bound is reported as a failure and an
    // empty optional is never dereferenced.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.cmd << " " << c.args.dump();
    if (got && c.want) {
      EXPECT_EQ(got->count(), c.want->count()) << c.cmd << " " << c.args.dump();
    }
  }
}

// Every command of the table declares what bounds it, and a daemon bound
// (which counts the lane's wait) sits only on a command of the lane.
TEST(CommandBound, EveryDeclaredCommandHasItsBoundKind) {
  // The whole map is compared at the end, so a command added at start-up without a row here fails,
  // as does a row whose command is gone.
  const std::map<std::string, BoundKind> want = {
      {"open_url", BoundKind::None},
      {"flush_dns", BoundKind::Fixed},
      {"get_system_info", BoundKind::Fixed},
      {"set_auto_start", BoundKind::None},
      {"open_logs_dir", BoundKind::None},
      {"reset_network", BoundKind::DaemonReset},
      {"native_http_request", BoundKind::FromArgs},
      {"check_public_ip", BoundKind::Fixed},
      {"vpn_status", BoundKind::DaemonStatus},
      {"vpn_connect", BoundKind::DaemonConnect},
      {"vpn_disconnect", BoundKind::DaemonDisconnect},
      {"vpn_list_servers", BoundKind::None},
      {"vpn_ping_servers", BoundKind::None},
      {"singbox_connect", BoundKind::DaemonConnect},
      {"singbox_disconnect", BoundKind::DaemonDisconnect},
      {"singbox_status", BoundKind::DaemonStatus},
      {"singbox_traffic_stats", BoundKind::DaemonStatus},
      {"singbox_binary_path", BoundKind::None},
      {"singbox_is_installed", BoundKind::None},
      {"singbox_set_sudo_password", BoundKind::None},
      {"singbox_clear_sudo_password", BoundKind::None},
      {"ovpn_connect", BoundKind::DaemonConnect},
      {"ovpn_disconnect", BoundKind::DaemonDisconnect},
      {"ovpn_status", BoundKind::DaemonStatus},
      {"ovpn_set_sudo_password", BoundKind::None},
      {"ovpn_clear_sudo_password", BoundKind::None},
      {"ovpn_list_profiles", BoundKind::None},
      {"ovpn_import_profile", BoundKind::None},
      {"ovpn_save_profile", BoundKind::None},
  };
  std::map<std::string, BoundKind> got;
  for (const auto& c : declared().commands()) {
    got.emplace(c.spec.name, c.spec.bound.kind);
    const bool daemon = c.spec.bound.kind == BoundKind::DaemonStatus ||
                        c.spec.bound.kind == BoundKind::DaemonConnect ||
                        c.spec.bound.kind == BoundKind::DaemonDisconnect ||
                        c.spec.bound.kind == BoundKind::DaemonReset;
    // A daemon bound includes the wait for a lane thread. On a command that runs elsewhere, the
    // sum would count a wait that is not made.
    if (daemon) {
      EXPECT_EQ(c.spec.runs, Runs::DaemonLane) << c.spec.name;
    }
    // The kind alone is not enough: the duration comes from from_args, so an entry of this kind
    // must have it set.
    if (c.spec.bound.kind == BoundKind::FromArgs) {
      EXPECT_TRUE(c.spec.bound.from_args) << c.spec.name;
    }
    // The duration must be above zero, so a Fixed entry with its time left at zero fails here.
    if (c.spec.bound.kind == BoundKind::Fixed) {
      EXPECT_GT(c.spec.bound.fixed, 0ms) << c.spec.name;
    }
  }
  EXPECT_EQ(got, want);
}

// The bound the bridge gets at start-up is the declared one, for every
// command of the table, and none for a name outside it.
TEST(CommandBound, StartUpsBoundsAreTheDeclaredOnes) {
  // The shared registry holds only the commands. This test also calls call_bound and
  // daemon_lane_wait, which live in the builder.
  AppBuilder builder;
  configure_commands(builder, RunOptions{});
  ASSERT_TRUE(builder.call_bound);
  // With an empty object this command has no bound, which would fail the last check in the loop,
  // so it gets arguments with a valid limit of 2500 ms.
  const json http_args = {{"input", {{"method", "GET"}, {"url", "http://x/"}, {"timeout_ms", 2500}}}};
  for (const auto& c : builder.commands.commands()) {
    const json args = std::string(c.spec.name) == "native_http_request" ? http_args : json::object();
    // The expected value is worked out from the bounds in force now, not from fixed numbers, so
    // this test checks the wiring and holds whatever the timings are.
    const auto want = call_bound(c.spec.bound, args, daemon_bounds(), builder.daemon_lane_wait());
    const auto got = builder.call_bound(c.spec.name, args);
    EXPECT_EQ(got.has_value(), want.has_value()) << c.spec.name;
    if (got && want) {
      EXPECT_EQ(got->count(), want->count()) << c.spec.name;
    }
    // Two empty results would agree with each other and pass the comparison above, so a command
    // declared with a bound must also be seen to have one.
    if (c.spec.bound.kind != BoundKind::None) {
      EXPECT_TRUE(got.has_value()) << c.spec.name;
    }
  }
  EXPECT_FALSE(builder.call_bound("no_such_command", json::object()));
}

}  // namespace
}  // namespace velmora

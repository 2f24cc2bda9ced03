#include "app/call_bounds.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(CommandBound, EachCommandsBoundCoversEverythingItWaitsFor) {
  DaemonBounds d;
  d.status = 1000ms;
  d.connect = 20000ms;
  d.disconnect = 3000ms;
  const milliseconds lane = 700ms;
  struct Case {
    const char* cmd;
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
      {"native_http_request", json::object(), std::nullopt},
      // Outside programs and the desktop: no bound of ours.
      {"reset_network", json::object(), std::nullopt},
      {"open_logs_dir", json::object(), std::nullopt},
      {"plugin:secrets|get", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = command_bound(c.cmd, c.args, d, lane);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.cmd << " " << c.args.dump();
    if (got && c.want) {
      EXPECT_EQ(got->count(), c.want->count()) << c.cmd << " " << c.args.dump();
    }
  }
}

}  // namespace
}  // namespace velmora

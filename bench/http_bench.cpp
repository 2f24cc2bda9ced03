// HTTP bridge timing against curl on the same loopback URLs.
// Usage: http_bench URL REPEAT  -> per-request medians in microseconds:
//   "transfer <us>" (perform_http: a fresh client, the request, the body)
//   "bridge <us>"   (native_http_request and its reply envelope: argument
//                    reading, transfer, UTF-8 check, the text the page gets)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/system/http_bridge.h"
#include "host_core/reply.h"

using namespace velmora;

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string url = argv[1];
  const int n = std::atoi(argv[2]);
  HttpRequestInput in;
  in.method = "GET";
  in.url = url;
  std::vector<double> transfer, bridge;
  const json input = {{"method", "GET"}, {"url", url}};
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = perform_http(in, {});
    auto t1 = std::chrono::steady_clock::now();
    if (!std::holds_alternative<HttpAnswer>(r)) return 1;
    const std::string envelope = envelope_for(native_http_request(input));
    auto t2 = std::chrono::steady_clock::now();
    if (envelope.rfind(R"({"ok":true,)", 0) != 0) return 1;
    transfer.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    bridge.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::printf("transfer %.0f\nbridge %.0f\n", median(transfer), median(bridge));
  return 0;
}

// Serves native_http_request to the page's backend-client module for the
// road test: one JSON line {"id":n,"input":{...}} in, one envelope line
// {"id":n,"ok":true,"value":...} or {"id":n,"ok":false,"error":"..."} out,
// the same envelope the window's bridge answers.
//   http_line_bridge [--ca file.pem]   (trusts only that CA, like a test build)
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/system/http_bridge.h"

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 3 && std::string(argv[1]) == "--ca") {
    std::ifstream f(argv[2]);
    std::stringstream pem;
    pem << f.rdbuf();
    velmora::http_test::set_extra_ca_pem(pem.str());
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    velmora::json req = velmora::json::parse(line, nullptr, false);
    velmora::ojson out;
    out["id"] = req.is_object() && req.contains("id") ? req["id"] : velmora::json();
    if (!req.is_object() || !req.contains("input")) {
      out["ok"] = false;
      out["error"] = "bad request line";
    } else {
      velmora::CmdResult r = velmora::native_http_request(req["input"]);
      out["ok"] = r.ok();
      if (r.ok()) {
        out["value"] = r.value();
      } else {
        out["error"] = r.error();
      }
    }
    std::cout << velmora::dump_compact(out) << '\n' << std::flush;
  }
  return 0;
}

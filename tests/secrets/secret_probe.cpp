// Runs one secret-store operation per process, as the page would call it:
//   secret_probe get|set|delete '<json args>'
// and prints the envelope the bridge would answer. A fresh process per call
// shows what survives a restart of the application.
#include <cstdio>
#include <string>

#include "os/secret_store.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string op = argv[1];
  velmora::json args = velmora::json::parse(argv[2], nullptr, false);
  velmora::Result<velmora::ojson> r = op == "get"   ? velmora::secrets::op_get(args)
                         : op == "set" ? velmora::secrets::op_set(args)
                                       : velmora::secrets::op_delete(args);
  velmora::ojson env;
  if (r.ok()) {
    env["ok"] = true;
    env["value"] = r.value();
  } else {
    env["ok"] = false;
    env["error"] = r.error();
  }
  // GLib writes debug lines to stdout; the envelope is the last line.
  std::string out = "\n" + velmora::dump_compact(env) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

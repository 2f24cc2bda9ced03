// The app's own start-up and host over the bridge benchmark's page
// (bench/bridge-page). Three bodies are replaced: `flush_dns` (UI thread) and
// `singbox_binary_path` (task) do nothing, so their round trips cost the
// bridge alone; `open_url` takes the page's figures as its "url", prints
// them, and ends the app.
#include <csignal>
#include <cstdio>

#include "app/run.h"
#include "host_core/app_handle.h"
#include "host_core/assets.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  velmora::RunOptions opts;
  opts.extra_commands = [](velmora::CommandRegistry& reg) {
    reg.replace_body("open_url", [](const velmora::Args& a, const velmora::CallContext& ctx) -> velmora::CmdResult {
      std::printf("%s\n", a.text("url").c_str());
      std::fflush(stdout);
      ctx.app->exit(0);
      return velmora::ojson(nullptr);
    });
    auto nothing = [](const velmora::Args&, const velmora::CallContext&) -> velmora::CmdResult {
      return velmora::ojson(nullptr);
    };
    reg.replace_body("flush_dns", nothing);
    reg.replace_body("singbox_binary_path", nothing);
  };
  return velmora::run(argc, argv, velmora::embedded_assets(), opts);
}

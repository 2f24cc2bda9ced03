// The app as shipped, over a fixture page, with two test seams compiled in
// only here: a forced failure of the context builder, and command bodies for
// names whose areas have not registered one.
#include <curl/curl.h>

#include <csignal>
#include <cstdlib>

#include "app/run.h"
#include "host_core/assets.h"
#include "host_core/manifest.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  velmora::RunOptions opts;
  opts.context_builder =
      [](const velmora::EmbeddedAssets& assets) -> velmora::Result<velmora::AppContext> {
    if (std::getenv("VELMORA_E2E_FAIL_CONTEXT")) return velmora::err("forced by the test");
    return velmora::build_app_context(assets);
  };
  opts.extra_commands = [](velmora::CommandRegistry& reg) {
    using namespace velmora;
    // A task command with a fixed answer, for round trips before the real
    // body exists.
    if (!reg.find("vpn_list_servers")) {
      reg.add({{"vpn_list_servers", Runs::Task, {}}, [](const Args&, const CallContext&) -> CmdResult {
                 return ojson::array({ojson{{"id", "test-1"}, {"name", "Test \"One\""}}});
               }});
    }
    // A UI command echoing its argument.
    if (!reg.find("open_url")) {
      reg.add({{"open_url", Runs::Ui, {{"url", ArgType::Text}}},
               [](const Args& a, const CallContext&) -> CmdResult {
                 return ojson(a.text("url").size());
               }});
    }
  };
  return velmora::run(argc, argv, velmora::embedded_assets(), opts);
}

#include "commands/system/system_commands.h"

#include <exception>
#include <future>
#include <mutex>

#include "commands/system/linux/sys_impl.h"
#include "commands/vpn/daemon_client.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "desktop/autostart.h"
#include "desktop/links.h"
#include "host_core/app_handle.h"
#include "os/process.h"
#include "velmora_version.h"

namespace velmora {
namespace {

std::mutex g_reset_mu;
// The forced disconnect; its outcome (and a missing daemon) is ignored.
std::function<void()> g_reset_disconnect = [] { (void)daemon_force_disconnect(); };

// Never throws: a run that ended in an exception would leave the shared run
// below unfinished, and every later call waiting on it.
std::string read_host_name() {
  try {
    auto r = sys_impl::run_bounded({"hostname"});
    if (!r || !is_valid_utf8(r->out)) return "unknown";
    return std::string(trim_white(r->out));
  } catch (const std::exception&) {
    return "unknown";
  }
}

// Calls in flight together share one run of `hostname`: a burst of calls that
// forked a program each starved the machine, and most runs then missed their
// bound and answered "unknown".
std::mutex g_host_mu;
std::shared_future<std::string> g_host_run;  // valid while a run is in flight

std::string host_name() {
  std::shared_future<std::string> run;
  std::promise<std::string> mine;
  {
    std::lock_guard<std::mutex> lock(g_host_mu);
    if (g_host_run.valid()) {
      run = g_host_run;
    } else {
      g_host_run = mine.get_future().share();
    }
  }
  if (run.valid()) return run.get();
  std::string name = read_host_name();
  {
    // A call after this one starts a run of its own.
    std::lock_guard<std::mutex> lock(g_host_mu);
    g_host_run = {};
  }
  mine.set_value(name);
  return name;
}

AppIdentity identity_of(const CallContext& ctx) {
  if (ctx.app) return ctx.app->identity();
  return AppIdentity{};
}

}  // namespace

std::string os_version_from(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    while (line.substr(0, kKey.size()) == kKey) line.remove_prefix(kKey.size());
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    while (!line.empty() && line.back() == '"') line.remove_suffix(1);
    return std::string(line);
  }
  return "Linux";
}

ojson get_system_info() {
  ojson j = ojson::object();
  j["os"] = "linux";
  j["os_version"] = sys_impl::os_version();
  j["arch"] = "x86_64";
  j["hostname"] = host_name();
  j["app_version"] = VELMORA_VERSION;
  return j;
}

void open_url(const std::string& url) {
  if (!is_openable_url(url)) return;
  (void)spawn_detached({"xdg-open", url});
}

void set_reset_network_disconnect(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(g_reset_mu);
  g_reset_disconnect = std::move(step);
}

namespace {

struct OpenUrlArgs {
  std::string url;
};

struct AutoStartArgs {
  bool enabled = false;
};

}  // namespace

void register_system_commands(CommandRegistry& reg) {
  reg.add(declare_command<OpenUrlArgs>("open_url", Runs::Ui, CallBound::none(), {arg("url", &OpenUrlArgs::url)},
                                       [](OpenUrlArgs& a, CallContext&) -> CmdResult {
                                         open_url(a.url);
                                         return ojson(nullptr);
                                       }));
  // Tasks: they wait for outside programs, which must not hold the window.
  reg.add(declare_command<NoArgs>("flush_dns", Runs::Task, CallBound::none(), {}, [](NoArgs&, CallContext&) -> CmdResult {
    return ojson(sys_impl::flush_dns());
  }));
  reg.add(declare_command<NoArgs>("get_system_info", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult { return get_system_info(); }));
  reg.add(declare_command<AutoStartArgs>(
      "set_auto_start", Runs::Ui, CallBound::none(), {arg("enabled", &AutoStartArgs::enabled)},
      [](AutoStartArgs& a, CallContext& ctx) -> CmdResult {
        Status st =
            set_auto_start(a.enabled, default_autostart_target(identity_of(ctx).product_name));
        if (!st) return err(st.error());
        return ojson(nullptr);
      }));
  reg.add(declare_command<NoArgs>("open_logs_dir", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext& ctx) -> CmdResult {
                                    Status st = sys_impl::open_logs_dir(identity_of(ctx).identifier);
                                    if (!st) return err(st.error());
                                    return ojson(nullptr);
                                  }));
  reg.add(declare_command<NoArgs>("reset_network", Runs::DaemonLane, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult {
                                    std::function<void()> step;
                                    {
                                      std::lock_guard<std::mutex> lock(g_reset_mu);
                                      step = g_reset_disconnect;
                                    }
                                    return ojson(sys_impl::reset_network(step));
                                  }));
}

}  // namespace velmora

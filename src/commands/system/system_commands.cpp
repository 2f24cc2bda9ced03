#include "commands/system/system_commands.h"

#include <exception>
#include <mutex>
#include <vector>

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

std::string host_name_from(const Result<ProcessOutput>& r) {
  if (!r || !is_valid_utf8(r->out)) return "unknown";
  return std::string(trim_white(r->out));
}

// Calls in flight together share one run of `hostname`: a burst of calls that
// forked a program each starved the machine, and most runs then missed their
// bound and answered "unknown". The waiting calls hold no thread: the run's
// end answers each of them.
std::mutex g_host_mu;
std::vector<std::function<void(const std::string&)>> g_host_waiters;  // non-empty while a run is in flight

void answer_host_waiters(const std::string& name) {
  std::vector<std::function<void(const std::string&)>> waiters;
  {
    // A call after this one starts a run of its own.
    std::lock_guard<std::mutex> lock(g_host_mu);
    waiters.swap(g_host_waiters);
  }
  for (auto& w : waiters) {
    try {
      w(name);
    } catch (...) {
    }
  }
}

void host_name_then(std::function<void(const std::string&)> then) {
  {
    std::lock_guard<std::mutex> lock(g_host_mu);
    g_host_waiters.push_back(std::move(then));
    if (g_host_waiters.size() > 1) return;  // the run in flight answers it
  }
  run_process_async({"hostname"}, kToolBound, {}, [](Result<ProcessOutput> r) {
    std::string name = "unknown";
    try {
      name = host_name_from(r);
    } catch (...) {
    }
    answer_host_waiters(name);
  });
}

ojson system_info_with(const std::string& os_version, const std::string& host) {
  ojson j = ojson::object();
  j["os"] = "linux";
  j["os_version"] = os_version;
  j["arch"] = "x86_64";
  j["hostname"] = host;
  j["app_version"] = VELMORA_VERSION;
  return j;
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

void get_system_info_then(std::function<void(ojson)> then) {
  host_name_then([os = sys_impl::os_version(), then = std::move(then)](const std::string& host) {
    then(system_info_with(os, host));
  });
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
  // On the UI thread, as they only start their programs: the programs' end
  // answers the call, and no thread waits for it. Each program has its
  // bound, so the call has one.
  const auto programs = [](std::size_t n) { return n * sys_impl::kProgramBound; };
  reg.add(declare_deferred_command<NoArgs>(
      "flush_dns", Runs::Ui, CallBound::fixed_at(programs(sys_impl::flush_dns_programs().size())),
      {}, [](NoArgs&, CallContext&, ReplyFn reply) {
        run_each_async(sys_impl::flush_dns_programs(), kToolBound,
                       [reply] { reply(ojson(sys_impl::kFlushDnsText)); });
      }));
  reg.add(declare_deferred_command<NoArgs>(
      "get_system_info", Runs::Ui, CallBound::fixed_at(programs(1)), {},
      [](NoArgs&, CallContext&, ReplyFn reply) {
        get_system_info_then([reply](ojson info) { reply(std::move(info)); });
      }));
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
  // The daemon's disconnect holds a lane thread (the lane is for that); its
  // programs then hold none.
  reg.add(declare_deferred_command<NoArgs>(
      "reset_network", Runs::DaemonLane,
      CallBound::daemon_reset(programs(sys_impl::reset_network_programs().size())), {},
      [](NoArgs&, CallContext&, ReplyFn reply) {
        std::function<void()> step;
        {
          std::lock_guard<std::mutex> lock(g_reset_mu);
          step = g_reset_disconnect;
        }
        if (step) step();
        // "[ResetNetwork] ..." goes to the logging facade, which has no sink here.
        run_each_async(sys_impl::reset_network_programs(), kToolBound,
                       [reply] { reply(ojson(sys_impl::kResetNetworkText)); });
      }));
}

}  // namespace velmora

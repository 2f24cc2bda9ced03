#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/call_bounds.h"
#include "app/hooks.h"
#include "app/startup.h"
#include "app/theme.h"
#include "commands/openvpn/ovpn_commands.h"
#include "commands/openvpn/store.h"
#include "commands/singbox/manager.h"
#include "commands/singbox/singbox_commands.h"
#include "commands/system/http_bridge.h"
#include "commands/system/system_commands.h"
#include "commands/vpn/daemon_client.h"
#include "commands/vpn/vpn_commands.h"
#include "common/home.h"
#include "common/last_steps.h"
#include "common/log.h"
#include "common/os_error.h"
#include "host/app.h"
#include "host_core/manifest.h"
#include "host_core/plugins/plugins.h"
#include "os/heap.h"
#include "os/secret_store.h"
#include "host/single_instance.h"
#include "network_monitor/network_monitor.h"
#include "velmora_version.h"

namespace velmora {

void register_commands(CommandRegistry& reg) {
  // One line per area.
  register_system_commands(reg);
  register_http_commands(reg);
  register_vpn_commands(reg);
  register_singbox_commands(reg);
  register_ovpn_commands(reg);
}

void configure_commands(AppBuilder& builder, const RunOptions& opts) {
  register_commands(builder.commands);
  if (opts.extra_commands) opts.extra_commands(builder.commands);
  builder.setup = setup_hook;
  // A call queued behind hung ones fails as a status query would by then.
  builder.daemon_lane_wait = [] { return daemon_bounds().status; };
  // Each call's bound comes from its command's declaration.
  builder.call_bound = [bounds = CallBounds(builder.commands), lane_wait = builder.daemon_lane_wait](
                           const std::string& cmd, const json& args) {
    return bounds.of(cmd, args, daemon_bounds(), lane_wait());
  };
  builder.on_window_event = on_window_event;
}

namespace {

// Managed objects, in this order.
void register_managed_state(ManagedState& state, const std::string& profile_dir) {
  // Without a home the folder lies under the temporary folder, where others
  // could have made it first.
  state.manage(std::make_shared<OvpnManager>(profile_dir, /*in_shared_folder=*/!home_dir()));
  state.manage(std::make_shared<SingBoxManager>());  // runs the crash recovery
  state.manage(std::make_shared<NetworkMonitor>());
}

// The framework's plugins in their order (launch at login with no extra
// arguments, notifications, opener, store), then our own host services.
void register_plugins(AppBuilder& builder) {
  (void)builder;
  plugins::register_all(AppIdentity{});
  // joins: host services
  secrets::register_secret_store();
}

constexpr const char kVersionText[] = "Velmora Pro " VELMORA_VERSION "\n";
constexpr const char kUsageLine[] = "Usage: velmora-pro [--help | --version]\n";
constexpr const char kHelpBody[] =
    "The desktop client of the Talvex tunnelling service: its window and tray\n"
    "icon, with the tunnel run by the privileged tunnel daemon.\n"
    "\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --automation  let WebKitWebDriver drive the window (tests)\n"
    "\n"
    "One instance runs per session: a second launch brings its window forward.\n"
    "\n"
    "Environment:\n"
    "  VPN_DAEMON_SOCKET  the tunnel daemon's socket (/var/run/vpn-daemon/vpn.sock)\n"
    "  GTK_THEME          the theme, always turned into its dark variant\n"
    "  HOME               the home folder (per-user files in ~/.talvex)\n"
    "  XDG_DATA_HOME      the data folder (default ~/.local/share)\n"
    "  TMPDIR             the temporary folder (default /tmp)\n"
    "  PATH               where the desktop tools are found\n";

// False when the text did not all reach `to` (a full disk, a closed pipe).
bool write_all(std::FILE* to, const std::string& text) {
  const bool whole = std::fwrite(text.data(), 1, text.size(), to) == text.size();
  return std::fflush(to) == 0 && whole && !std::ferror(to);
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine cl;
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0) {
      help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      version = true;
    } else if (std::strcmp(arg, "--automation") == 0) {
      cl.automation = true;
    } else {
      // The first unknown argument decides, whatever else is given.
      cl.action = CommandLine::Action::Refuse;
      cl.output = std::string("velmora-pro: ") + (arg[0] == '-' ? "unknown option" : "unexpected argument") +
                  " '" + arg + "'\n" + kUsageLine +
                  "Try 'velmora-pro --help' for more information.\n";
      return cl;
    }
  }
  if (help) {
    cl.action = CommandLine::Action::Answer;
    cl.output = std::string(kUsageLine) + kHelpBody;
  } else if (version) {
    cl.action = CommandLine::Action::Answer;
    cl.output = kVersionText;
  }
  return cl;
}

namespace {

// The running application, for activations from a second launch (UI thread).
AppHandle* g_running_app = nullptr;

void bring_forward() {
  if (g_running_app && g_running_app->show_window("main")) g_running_app->focus_window("main");
}

}  // namespace

int run(int argc, char** argv, const EmbeddedAssets& assets, const RunOptions& opts) {
  // The command line is settled before anything starts: no folder, bus name
  // or window for an answer or a refusal.
  const CommandLine cl = parse_command_line(argc, argv);
  if (cl.action == CommandLine::Action::Answer) {
    if (write_all(stdout, cl.output)) return 0;
    // An answer that was asked for and not delivered is a failure the caller
    // must see (`velmora-pro --version > file` on a full disk).
    const int e = errno;
    write_all(stderr, "velmora-pro: cannot write standard output: " + os_error_text(e) + "\n");
    return 1;
  }
  if (cl.action == CommandLine::Action::Refuse) {
    (void)write_all(stderr, cl.output);
    return 2;
  }
  // Applied by main already; here too for programs that enter through run,
  // and so that a thread started before it fails the start loudly.
  if (auto heap = keep_freed_blocks(); !heap) fatal(heap.error());
  // 1. Theme, before anything starts the toolkit or a thread.
  if (!apply_gtk_theme()) fatal("failed to set GTK_THEME");
  // One instance per session: a second launch brings the first one's window
  // forward and ends here, before any recovery, tray, daemon call or file of
  // its own. Without a session bus every launch runs.
  const InstanceClaim claim = claim_single_instance("com.talvex.desktop", bring_forward);
  if (claim.role == InstanceRole::Secondary) {
    std::fflush(nullptr);
    _exit(0);
  }
  if (claim.role == InstanceRole::OwnerSilent) {
    // Starting a second window beside a stuck one would fight over the same
    // files and daemon; the user learns why nothing appeared.
    const std::string line = "Velmora Pro cannot start: " + claim.problem + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(nullptr);
    _exit(1);
  }
  // 2. The tray library's noise.
  suppress_glib_deprecation_warnings();
  // 3. Profile folder.
  const std::string profiles = profile_directory();
  // 4. Builder.
  AppBuilder builder;
  builder.automation = cl.automation;
  // 5. Managed state.
  register_managed_state(builder.state, profiles);
  // 6. Plugins.
  register_plugins(builder);
  // 7. Command handler, setup hook, window-event handler.
  configure_commands(builder, opts);
  // 8. The context, on its own thread with a large stack.
  ContextBuilder build = opts.context_builder ? opts.context_builder : ContextBuilder(build_app_context);
  auto context = build_context_on_thread(build, assets);
  if (!context) {
    native_log("failed to create the application context: " + context.error());
    std::fflush(stdout);
    run_last_steps();
    _exit(101);
  }
  // 9. The application.
  auto app = build_app(std::move(builder), std::move(*context));
  if (!app) fatal("error while building Velmora Pro: " + app.error());
  g_running_app = app->get();
  // 10. The event loop; the process ends inside it.
  (*app)->run(on_run_event);
}

}  // namespace velmora

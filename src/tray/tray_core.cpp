/*
 * Holds the tray's behaviour apart from GTK: the menu table, the action behind each item and the
 * loop that refreshes the rates. A detached thread wakes once a period, reads the VPN status and
 * the machine's rates, lets tray_pass turn them into texts, and delivers these on the UI thread
 * through the TrayOutputs callbacks. A failure in that loop ends the process through fatal_exit.
 */
#include "tray/tray_core.h"

#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>

#include "commands/singbox/manager.h"
#include "common/last_steps.h"
#include "common/log.h"
#include "host_core/app_handle.h"

namespace velmora {
namespace {

constexpr const char* kWindow = "main";

[[noreturn]] void tray_fatal(const std::string& text) { fatal_exit(text); }

}  // namespace

// The table is static because the tray keeps the id pointers for as long as the menu exists. The
// ids must match those tested in handle_tray_menu_event.
const std::vector<TrayItem>& tray_menu() {
  static const std::vector<TrayItem> items = {
      {"status", "\xE2\x9A\xA1 Velmora Pro", false},
      {"traffic", "\xE2\x86\x91 0 B/s  \xE2\x86\x93 0 B/s", false},
      {nullptr, "", true},
      {"show", "\xF0\x9F\x96\xA5  Show Window", true},
      {"connect", "\xF0\x9F\x94\x97 Connect VPN", true},
      {"disconnect", "\xE2\x9B\x94 Disconnect", true},
      {nullptr, "", true},
      {"quit", "\xE2\x9C\x95  Quit", true},
  };
  return items;
}

std::string rate_line(const std::string& up, const std::string& down) {
  return "\xE2\x86\x91 " + up + "  \xE2\x86\x93 " + down;
}

void handle_tray_menu_event(AppHandle& app, const std::string& id) {
  // Failures to show, focus or evaluate are dropped; no window, no action.
  if (id == "show") {
    if (app.show_window(kWindow)) app.focus_window(kWindow);
  } else if (id == "connect") {
    if (app.show_window(kWindow)) {
      app.focus_window(kWindow);
      app.eval_in_window(kWindow, "toggleVPN()");
    }
  } else if (id == "disconnect") {
    // Unlike connect, this leaves a hidden window hidden.
    app.eval_in_window(kWindow, "disconnectVPN()");
  } else if (id == "quit") {
    app.exit(0);
  }
}

// Starts from the machine's rates and replaces both with the tunnel's when connected and the
// traffic query gives a non-empty upload text. If that query fails, the heading still says VPN
// above the machine's rates.
TrayPass tray_pass(const Result<SingBoxStatus>& status,
                   const std::function<Result<TrafficStats>()>& traffic,
                   const NetworkStats& machine) {
  TrayPass p;
  std::string up = machine.upload_text, down = machine.download_text;
  p.vpn = status.ok() && status->state == SingBoxState::Connected;
  if (p.vpn && traffic) {
    Result<TrafficStats> t = traffic();
    if (t.ok() && !t->upload_display.empty()) {
      up = t->upload_display;
      down = t->download_display;
    }
  }
  p.line = rate_line(up, down);
  p.tooltip = std::string("Velmora Pro \xE2\x80\x94 ") + (p.vpn ? "VPN" : "Internet") + "\n" + p.line;
  return p;
}

void start_tray_refresher(AppHandle& app, TrayOutputs outputs, TrayRefresherTiming timing) {
  AppHandle* a = &app;
  try {
    std::thread([a, outputs = std::move(outputs), timing] {
      try {
        std::this_thread::sleep_for(timing.first_delay);
        for (;;) {
          // The period also passes before the first pass, so the defaults give 2000 + 1000 = 3000
          // ms.
          std::this_thread::sleep_for(timing.period);
          auto manager = a->state().try_get<SingBoxManager>();
          auto monitor = a->state().try_get<NetworkMonitor>();
          if (!manager) tray_fatal("tray refresher: SingBoxManager is not managed");
          if (!monitor) tray_fatal("tray refresher: NetworkMonitor is not managed");
          Result<SingBoxStatus> status = manager->status();
          NetworkStats machine = monitor->get_stats();  // every pass: one sample a second
          TrayPass pass = tray_pass(status, [&] { return manager->traffic_stats(); }, machine);
          // The lambda refers to pass on this thread's stack, so the call must not return before
          // it has run.
          a->run_on_ui_sync([&] {
            if (outputs.set_tooltip) outputs.set_tooltip(pass.tooltip);
          });
          a->run_on_ui_sync([&] {
            if (outputs.set_traffic_text) outputs.set_traffic_text(pass.line);
          });
        }
      } catch (const std::exception& e) {
        tray_fatal(std::string("tray refresher failed: ") + e.what());
      } catch (...) {
        tray_fatal("tray refresher failed");
      }
    }).detach();
  } catch (const std::system_error&) {
    tray_fatal("failed to spawn thread");
  }
}

}  // namespace velmora

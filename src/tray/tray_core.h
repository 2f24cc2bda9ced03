// The tray's logic without the toolkit: its menu, the handlers of menu
// choices, and the refresher's pass (which rates to show under which heading).
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commands/singbox/records.h"
#include "common/result.h"
#include "network_monitor/network_monitor.h"

namespace velmora {

class AppHandle;

struct TrayItem {
  const char* id;    // nullptr for a separator
  const char* text;  // UTF-8, exact
  bool enabled;
};

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltipStart = "Velmora Pro \xE2\x80\x94 Disconnected";

// Top to bottom, as shown.
const std::vector<TrayItem>& tray_menu();

// "↑ {up}  ↓ {down}"
std::string rate_line(const std::string& up, const std::string& down);

// Menu choice by item id; unknown ids do nothing. UI thread.
void handle_tray_menu_event(AppHandle& app, const std::string& id);

struct TrayPass {
  bool vpn = false;       // heading VPN, else Internet
  std::string tooltip;    // "Velmora Pro — VPN\n↑ ..."
  std::string line;       // the traffic item's text
};

// What one refresher pass shows. `traffic` is asked only while connected.
TrayPass tray_pass(const Result<SingBoxStatus>& status,
                   const std::function<Result<TrafficStats>()>& traffic,
                   const NetworkStats& machine);

struct TrayRefresherTiming {
  std::chrono::milliseconds first_delay{2000};
  std::chrono::milliseconds period{1000};
};

// The tray's two outputs, called on the UI thread.
struct TrayOutputs {
  std::function<void(const std::string&)> set_tooltip;
  std::function<void(const std::string&)> set_traffic_text;
};

// Starts the refresher thread (never joined). It looks up SingBoxManager and
// NetworkMonitor in the managed state on every pass; a missing one is fatal.
void start_tray_refresher(AppHandle& app, TrayOutputs outputs, TrayRefresherTiming timing = {});

}  // namespace velmora

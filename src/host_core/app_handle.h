// The application handle that commands, the tray and the run-event callback
// use. The GTK host implements it; tests can supply their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/commands.h"
#include "velmora_version.h"

namespace velmora {

struct WindowIcon {
  int width = 32, height = 32;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct AppIdentity {
  std::string product_name = "Velmora-Pro";
  std::string version = VELMORA_VERSION;
  std::string identifier = "com.talvex.desktop";
  std::string title = "Velmora Pro";
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const AppIdentity& identity() const = 0;
  virtual const WindowIcon& default_icon() const = 0;
  virtual ManagedState& state() = 0;

  // Queue `fn` on the UI thread; the _sync form waits for it to finish
  // (runs inline when called on the UI thread).
  virtual void run_on_ui(std::function<void()> fn) = 0;
  virtual void run_on_ui_sync(std::function<void()> fn) = 0;
  // Worker pool (growable) and blocking pool.
  virtual void spawn_task(std::function<void()> fn) = 0;
  virtual void spawn_blocking(std::function<void()> fn) = 0;

  // Window messages, UI thread only. False when no window has that label.
  virtual bool show_window(const std::string& label) = 0;
  virtual bool hide_window(const std::string& label) = 0;
  virtual bool focus_window(const std::string& label) = 0;
  // Evaluates a fixed script text in the window's page (never outside text).
  virtual bool eval_in_window(const std::string& label, const char* script) = 0;

  // Ends the event loop; the run-event callback then sees the exit event.
  virtual void exit(int code) = 0;
};

}  // namespace velmora

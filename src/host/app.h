// The application object of our host layer on GTK 3 + WebKitGTK 4.1: managed
// state, the command handler, the hooks, the windows with their web views,
// the bridge, the pools and the event loop.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "dispatch/commands.h"
#include "host_core/app_handle.h"
#include "host_core/bridge.h"
#include "host_core/manifest.h"
#include "os/pool.h"

namespace velmora {

// One stderr line, then the process ends with status 101 (no clean-up).
[[noreturn]] void fatal(const std::string& text);

enum class WindowEventKind { CloseRequested };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  bool prevent_close = false;  // set by the handler to veto a close request
};

enum class RunEventKind { Ready, Exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  int exit_code = 0;
};

using SetupHook = std::function<Status(AppHandle&)>;
using WindowEventHandler =
    std::function<void(AppHandle&, const std::string& label, WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

// Everything registered before the application is built.
struct AppBuilder {
  ManagedState state;
  CommandRegistry commands;
  SetupHook setup;
  WindowEventHandler on_window_event;
  // WebKitWebDriver may drive the window: automation allowed, the main view
  // handed to the session, closing the view quits with 0.
  bool automation = false;
  // How long a daemon command may wait for a lane thread; none: no bound.
  std::function<std::chrono::milliseconds()> daemon_lane_wait;
  // The longest a command may take, when known: past it (and a margin) the
  // page stops waiting for an answer by id.
  std::function<std::optional<std::chrono::milliseconds>(const std::string& cmd, const json& args)>
      call_bound;
};

class GtkApp;

// Builds the toolkit, the web context and the windows of the context's
// window record. Error text: the framework's own ("cannot open display").
Result<std::unique_ptr<GtkApp>> build_app(AppBuilder builder, AppContext context);

class GtkApp final : public AppHandle {
 public:
  ~GtkApp() override;

  const AppIdentity& identity() const override { return context_.identity; }
  const WindowIcon& default_icon() const override { return context_.icon; }
  ManagedState& state() override { return builder_.state; }
  const AppContext& context() const { return context_; }

  void run_on_ui(std::function<void()> fn) override;
  void run_on_ui_sync(std::function<void()> fn) override;
  void spawn_task(std::function<void()> fn) override { workers_.spawn(std::move(fn)); }
  void spawn_blocking(std::function<void()> fn) override { blocking_.spawn(std::move(fn)); }

  bool show_window(const std::string& label) override;
  bool hide_window(const std::string& label) override;
  bool focus_window(const std::string& label) override;
  bool eval_in_window(const std::string& label, const char* script) override;

  void exit(int code) override;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Runs the setup hook and the event loop; after the loop ends, the exit
  // event goes to `on_run_event`, then the process ends with the exit code.
  [[noreturn]] void run(RunEventHandler on_run_event);

  // Host internals, used by the window's pieces (app_window.h).
  struct Window;  // GTK side of one window
  const AppBuilder& builder() const { return builder_; }
  const BridgeRoutes& routes() const { return routes_; }
  Window* find_window(const std::string& label) const;
  void window_destroyed(const std::string& label);
  bool automation() const { return builder_.automation; }
  Window* main_window() const;

 private:
  friend Result<std::unique_ptr<GtkApp>> build_app(AppBuilder, AppContext);
  friend struct GtkAppAccess;
  GtkApp(AppBuilder builder, AppContext context);
  Status create_window(const WindowConfig& cfg);
  bool window_op(const std::string& op, const json& args, const std::string& label,
                 ReplyGuard& reply);

  AppBuilder builder_;
  AppContext context_;
  std::thread::id ui_thread_;
  ThreadPool workers_;
  ThreadPool daemon_lane_;
  ThreadPool blocking_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  BridgeRoutes routes_;
  void* web_context_ = nullptr;  // WebKitWebContext*
  int exit_code_ = 0;
  bool exiting_ = false;
  bool loop_running_ = false;
};

}  // namespace velmora

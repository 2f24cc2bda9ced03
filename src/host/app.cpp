// The application object's life: building the toolkit, the web context and
// the windows, the UI thread's marshalling, the event loop and the exit.
#include "host/app.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/last_steps.h"
#include "common/log.h"
#include "dispatch/lane.h"
#include "host/app_window.h"
#include "host_core/assets.h"
#include "host/key_focus.h"
#include "host_core/permissions.h"

namespace velmora {

void fatal(const std::string& text) { fatal_exit(text); }

// ---- GtkApp -----------------------------------------------------------------------

GtkApp::GtkApp(AppBuilder builder, AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      ui_thread_(std::this_thread::get_id()),
      // A blocked task holds its worker; the pool grows instead of queueing
      // the page's other calls behind it, and the daemon's calls have a lane
      // of their own.
      workers_("velmora-worker", kTaskPoolBase, kTaskPoolMax),
      daemon_lane_("velmora-daemon", 0, kDaemonLaneMax),
      blocking_("velmora-blocking", 0, 512) {}

// Defined here because the header only declares Window, and destroying the map's unique_ptrs needs
// the complete type from app_window.h.
GtkApp::~GtkApp() = default;

// An entry whose GTK widget pointer is null counts as absent, so callers need to check only the
// returned pointer before using the widget.
GtkApp::Window* GtkApp::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || !it->second->window ? nullptr : it->second.get();
}

GtkApp::Window* GtkApp::main_window() const { return find_window(context_.window.label); }

// The label is not consulted: one entry with a non-null widget keeps the application running. The
// closing window's own pointer must therefore be null before this call, or the exit is not
// reached.
void GtkApp::window_destroyed(const std::string&) {
  for (const auto& [label, w] : windows_)
    if (w->window) return;
  exit(0);  // the last window is gone
}

// On the UI thread `fn` has finished when this returns and may overtake work queued earlier; from
// other threads it runs later, from the main loop.
void GtkApp::run_on_ui(std::function<void()> fn) {
  if (on_ui_thread()) {
    fn();
  } else {
    queue_on_ui(std::move(fn));
  }
}

// Runs directly on the UI thread, since waiting there for its own loop would deadlock. From
// another thread the caller blocks until the loop gets to `fn`, which is why the queued lambda may
// capture these locals by reference.
void GtkApp::run_on_ui_sync(std::function<void()> fn) {
  if (on_ui_thread()) {
    fn();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  queue_on_ui([&] {
    // An exception is dropped here so that `done` is still set and the caller wakes; on the direct
    // path above it reaches the caller instead.
    try {
      fn();
    } catch (...) {
    }
    // Notifying under the lock keeps the waiter from returning, and destroying `mu` and `cv`,
    // while notify_one is still using them.
    std::lock_guard lk(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return done; });
}

bool GtkApp::show_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return false;
  gtk_widget_show(w->window);
  return true;
}

bool GtkApp::hide_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool GtkApp::focus_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return false;
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool GtkApp::eval_in_window(const std::string& label, const char* script) {
  Window* w = find_window(label);
  if (!w || !script) return false;
  // The length -1 means the script is null-terminated. With no callback, its result and errors are
  // dropped, so true means only that it was handed over.
  webkit_web_view_evaluate_javascript(w->view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return true;
}

void GtkApp::exit(int code) {
  auto quit = [this, code] {
    // The first request wins: exit(3) followed by exit(0) ends with 3.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (loop_running_) gtk_main_quit();
  };
  if (on_ui_thread()) {
    quit();
  } else {
    queue_on_ui(quit);
  }
}

Result<std::unique_ptr<GtkApp>> build_app(AppBuilder builder, AppContext context) {
  // WebKit keeps its data under a folder named after the program.
  g_set_prgname("velmora-pro");
  g_set_application_name(context.identity.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = g_getenv("DISPLAY");
    return err(std::string("cannot open display: ") + (d ? d : ""));
  }
  install_key_focus_guard();
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(builder), std::move(context)));
  GtkApp* a = app.get();

  WebKitWebContext* ctx = webkit_web_context_new();
  a->web_context_ = ctx;
  register_app_scheme(ctx, a);
  if (a->builder_.automation) enable_automation(ctx, a);

  BridgeRoutes& r = a->routes_;
  // The routes point into the application object itself, which stays at the same heap address when
  // its unique_ptr is moved.
  r.commands = &a->builder_.commands;
  r.context.state = &a->builder_.state;
  r.context.app = a;
  r.spawn_task = [a](std::function<void()> fn) { a->spawn_task(std::move(fn)); };
  r.spawn_daemon = lane_spawner(a->daemon_lane_, a->builder_.daemon_lane_wait);
  r.spawn_blocking = [a](std::function<void()> fn) { a->spawn_blocking(std::move(fn)); };
  r.permitted = [](const std::string& op, const std::string& label, bool local) {
    return permission_granted(op, label, local);
  };
  r.refusal_text = [](const std::string& op) { return acl_refusal_text(op); };
  r.host_op = [a](const std::string& op, const json& args, const std::string& label,
                  ReplyGuard& reply) { return a->window_op(op, args, label, reply); };
  r.call_bound = a->builder_.call_bound;

  if (Status s = a->create_window(a->context_.window); !s) return err(s.error());
  return app;
}

void GtkApp::run(RunEventHandler on_run_event) {
  if (builder_.setup) {
    Status s = builder_.setup(*this);
    if (!s) fatal("Failed to setup app: error encountered during setup hook: " + s.error());
  }
  if (context_.window.visible) {
    if (Window* w = main_window()) {
      gtk_widget_show(w->window);
      if (context_.window.focused) gtk_window_present(GTK_WINDOW(w->window));
    }
  }
  if (on_run_event) on_run_event(*this, RunEvent{RunEventKind::Ready, 0});
  // An exit requested during setup or the Ready event found no loop to quit, so entering gtk_main
  // now would leave the process running.
  if (!exiting_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  if (on_run_event) on_run_event(*this, RunEvent{RunEventKind::Exit, exit_code_});
  // _exit skips static destructors and atexit handlers and does not flush stdio, so both streams
  // are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exit_code_);
}

}  // namespace velmora

// Inside the host: one window's GTK and WebKit objects, and the pieces the
// application object puts together (each in a file of its own concern).
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app.h"
#include "host_core/web_process_crashes.h"
#include "host_core/page_bridge.h"
#include "host_core/window_frame.h"

namespace velmora {

struct GtkApp::Window {
  GtkApp* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The view's last button press: a window move must start from the press
  // that triggered it (Wayland refuses anything else).
  struct Press {
    bool valid = false;
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
  // A title-bar move starts only once the held pointer travels, so a double
  // click still reaches the page.
  MoveGesture move{8};
  // The undecorated window resizes from zones along the view's edges.
  bool edge_zones = false;
  std::optional<FrameEdge> hover_edge;
  struct Unref {
    void operator()(GdkCursor* c) const { g_object_unref(c); }
  };
  std::unique_ptr<GdkCursor, Unref> hover_cursor;  // the one set over hover_edge
  // The page bridge and the view side it talks through.
  std::unique_ptr<BridgeView> bridge_view;
  std::unique_ptr<PageBridge> bridge;
  // The page it loads at start, again when its web process dies, unless
  // that keeps happening: then the crash page.
  std::string start_uri;
  WebProcessCrashes crashes;
  bool show_crash_page = false;
  int open_dialogs = 0;  // the page's alerts, confirms and prompts (dialogs.cpp)
};

// ui_thread.cpp: runs `fn` from the default main context's loop, never inline.
void queue_on_ui(std::function<void()> fn);

// scheme.cpp: the asset server on our URL scheme.
void register_app_scheme(WebKitWebContext* ctx, GtkApp* app);

// navigation.cpp: the main frame stays on our origin; no new windows.
void guard_navigation(GtkApp::Window* w);

// webview_bridge.cpp: the page bridge for the window's view, registered on
// `ucm` before the view is made.
Status attach_page_bridge(GtkApp::Window* w, WebKitUserContentManager* ucm);
// After the view exists: its document changes reach the bridge.
void watch_page_documents(GtkApp::Window* w);

// window_process.cpp: a web process that dies is followed by a reload (or,
// dying again and again, by the crash page).
void watch_web_process(GtkApp::Window* w);

// window_events.cpp: the undecorated frame's moves and resizes, close and
// destroy.
void connect_window_events(GtkApp::Window* w);
void begin_move(GtkApp::Window* w);
// Whether GTK can draw a client-side shadow on `screen`.
bool client_shadow_possible(GdkScreen* screen);

// dialogs.cpp: the page's alert, confirm and prompt as the app's own dialogs.
// Before the view joins the window: WebKit's own focus handler on the window
// must come after ours.
void connect_script_dialogs(GtkApp::Window* w);

// automation.cpp: WebKitWebDriver may drive the main view.
void enable_automation(WebKitWebContext* ctx, GtkApp* app);

}  // namespace velmora

// The window's frame: moves and resizes of the undecorated window from the
// view's presses, its close and destroy.
#include "host/app_window.h"

// After our headers: Xlib's macros (Status, Bool) would rename our types.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velmora {

// GTK draws a client-side shadow only on a compositing screen with an alpha
// visual whose window manager knows frame extents (else it paints a solid
// border band instead); only then is the shadow worth client-side decorations.
bool client_shadow_possible(GdkScreen* screen) {
  if (!gdk_screen_is_composited(screen) || !gdk_screen_get_rgba_visual(screen)) return false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen,
                                               gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
#endif
  return true;
}

void begin_move(GtkApp::Window* w) {
  const auto& p = w->last_press;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(p.button), p.x_root, p.y_root,
                             p.time);
}

namespace {

std::optional<FrameEdge> edge_under(GtkApp::Window* w, double x, double y) {
  if (!w->edge_zones || !w->window) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(w->window);
  const GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  if (st & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
  return edge_at(x, y, a.width, a.height);
}

void show_edge_cursor(GtkApp::Window* w, std::optional<FrameEdge> edge) {
  GdkWindow* vw = gtk_widget_get_window(GTK_WIDGET(w->view));
  if (!vw) return;
  // The web view sets the page's cursor when its process answers, which may
  // come after the pointer reached an edge: over an edge, set ours again.
  if (edge == w->hover_edge && (!edge || gdk_window_get_cursor(vw) == w->hover_cursor.get())) return;
  w->hover_edge = edge;
  // Back in the page: no cursor of our own; the page sets its own on the
  // next motion.
  w->hover_cursor.reset(
      edge ? gdk_cursor_new_from_name(gdk_window_get_display(vw), edge_cursor_name(*edge)) : nullptr);
  gdk_window_set_cursor(vw, w->hover_cursor.get());
}

gboolean on_view_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  if (ev->type != GDK_BUTTON_PRESS) return FALSE;
  if (ev->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = edge_under(w, ev->x, ev->y)) {
      // The press belongs to the frame, not to the page.
      w->move.release();
      gtk_window_begin_resize_drag(GTK_WINDOW(w->window), static_cast<GdkWindowEdge>(*edge),
                                   static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                                   static_cast<gint>(ev->y_root), ev->time);
      return TRUE;
    }
  }
  w->last_press.valid = true;
  w->last_press.button = ev->button;
  w->last_press.x_root = static_cast<gint>(ev->x_root);
  w->last_press.y_root = static_cast<gint>(ev->y_root);
  w->last_press.time = ev->time;
  w->move.press(ev->x_root, ev->y_root);
  return FALSE;  // the page still gets the press
}

gboolean on_view_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<GtkApp::Window*>(data)->move.release();
  return FALSE;
}

gboolean on_view_motion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  if (w->move.motion(ev->x_root, ev->y_root)) {
    begin_move(w);
    return TRUE;
  }
  if (w->move.held()) return FALSE;  // a press in progress keeps its cursor
  auto edge = edge_under(w, ev->x, ev->y);
  show_edge_cursor(w, edge);
  return edge ? TRUE : FALSE;  // over an edge the page sees no motion
}

gboolean on_view_leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  show_edge_cursor(static_cast<GtkApp::Window*>(data), std::nullopt);
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  if (const auto& handler = w->app->builder().on_window_event) {
    try {
      handler(*w->app, w->label, ev);
    } catch (...) {
    }
  }
  return ev.prevent_close ? TRUE : FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  w->window = nullptr;
  w->view = nullptr;
  w->app->window_destroyed(w->label);
}

// The page (or the automation session) asked to close the view.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  if (w->app->automation()) w->app->exit(0);
}

}  // namespace

void connect_window_events(GtkApp::Window* w) {
  gtk_widget_add_events(GTK_WIDGET(w->view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                 GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_view_button_press), w);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_view_button_release), w);
  g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_view_motion), w);
  g_signal_connect(w->view, "leave-notify-event", G_CALLBACK(on_view_leave), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w);
}

}  // namespace velmora

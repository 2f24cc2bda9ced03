/*
 * Puts a handler in front of GTK's event dispatch that realizes a key event's focus widget first.
 */
#include "host/key_focus.h"

#include <gtk/gtk.h>

namespace velmora {
namespace {

void realize_focus_before_key(GdkEvent* event, gpointer) {
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
    GtkWidget* target = gtk_get_event_widget(event);
    GtkWidget* top = target ? gtk_widget_get_toplevel(target) : nullptr;
    if (top && GTK_IS_WINDOW(top) && gtk_widget_get_realized(top)) {
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
      if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
    }
  }
  // Setting a GDK handler replaces GTK's own, so every event, key or not, must be passed on here.
  gtk_main_do_event(event);
}

}  // namespace

void install_key_focus_guard() { gdk_event_handler_set(realize_focus_before_key, nullptr, nullptr); }

}  // namespace velmora

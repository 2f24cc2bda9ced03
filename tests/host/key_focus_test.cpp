// A key for a window's focus widget that is not realized yet (as the file
// chooser's location entry is right after Ctrl+L): without the guard GTK drops
// it with a Gtk-CRITICAL; with it the entry gets the key.
#include "host/key_focus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

namespace {

int g_gtk_criticals = 0;

void count_gtk_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++g_gtk_criticals; }

struct Outcome {
  int criticals;
  std::string text;
};

// A shown window, and an entry packed and focused in it that is not realized
// yet; one key event for it.
Outcome key_for_fresh_entry(GdkEventType type) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration();

  // Its container is realized with the window, the entry only when mapped.
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_show(entry);
  gtk_container_add(GTK_CONTAINER(holder), entry);
  gtk_container_add(GTK_CONTAINER(box), holder);
  gtk_widget_grab_focus(entry);
  EXPECT_FALSE(gtk_widget_get_realized(entry));

  GdkEvent* ev = gdk_event_new(type);
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = GDK_KEY_a;
  ev->key.string = g_strdup("a");
  ev->key.length = 1;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_a, &keys, &n) && n > 0)
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));

  g_gtk_criticals = 0;
  const guint handler = g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), count_gtk_message, nullptr);
  gdk_event_put(ev);
  gdk_event_free(ev);
  while (gtk_events_pending()) gtk_main_iteration();
  g_log_remove_handler("Gtk", handler);

  Outcome out{g_gtk_criticals, gtk_entry_get_text(GTK_ENTRY(entry))};
  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration();
  return out;
}

TEST(KeyFocusGuard, KeyForUnrealizedFocusWidgetReachesItWithoutCritical) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // A press and, as after Ctrl+L, a release alone: each reaches the entry.
  const struct {
    GdkEventType type;
    const char* typed;
  } cases[] = {{GDK_KEY_PRESS, "a"}, {GDK_KEY_RELEASE, ""}};
  // GTK's own handling: the fault the guard is for.
  for (const auto& c : cases) {
    const Outcome plain = key_for_fresh_entry(c.type);
    EXPECT_GE(plain.criticals, 1) << c.type;
    EXPECT_EQ(plain.text, "") << c.type;
  }

  velmora::install_key_focus_guard();
  for (const auto& c : cases) {
    const Outcome guarded = key_for_fresh_entry(c.type);
    EXPECT_EQ(guarded.criticals, 0) << c.type;
    EXPECT_EQ(guarded.text, c.typed) << c.type;
  }
}

}  // namespace

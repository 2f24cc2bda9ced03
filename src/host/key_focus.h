// Keys reach a focus widget only once it is realized.
#pragma once

namespace velmora {

// GTK hands a key event to a window's focus widget even before that widget is
// realized: the file chooser's location entry, shown and focused by Ctrl+L or
// the first typed "/", is realized only with the next frame, so keys typed (or
// queued on a busy machine) before it arrive at an unrealized widget and are
// lost with a Gtk-CRITICAL "gtk_widget_event: assertion
// 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed". Installed once after
// gtk_init, this realizes such a focus widget before GTK handles the key.
void install_key_focus_guard();

}  // namespace velmora

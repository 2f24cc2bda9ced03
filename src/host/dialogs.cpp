// The page's alert, confirm and prompt as dialogs of the app: titled with the
// product's name and transient for the window, instead of WebKit's own, which
// names the page's internal address. They answer WebKit once closed, so the
// UI thread runs no nested loop meanwhile.
#include "host/app_window.h"

namespace velmora {
namespace {

struct OpenDialog {
  GtkApp::Window* window = nullptr;
  WebKitScriptDialog* script = nullptr;  // held until answered
  GtkWidget* entry = nullptr;            // prompt only
};

// Drawing without compositing (no GPU), WebKit drops its copy of the page
// 10 s after it hears that the window is no longer the active one; the web
// process, held in the page's dialog call, cannot draw another, so the window
// showed its bare background behind the later prompts of a chain until the
// last was answered. While a dialog of ours is open, the window's focus-out
// reaches GTK alone, not WebKit.
gboolean on_window_focus_out(GtkWidget* widget, GdkEventFocus* ev, gpointer data) {
  if (static_cast<GtkApp::Window*>(data)->open_dialogs == 0) return FALSE;
  GTK_WIDGET_GET_CLASS(widget)->focus_out_event(widget, ev);
  return TRUE;  // stops the emission before WebKit's handler
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  --open->window->open_dialogs;
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, ok ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled: the page's prompt() gets null.
      if (ok)
        webkit_script_dialog_prompt_set_text(open->script,
                                             gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default:
      break;
  }
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(
      w->window ? GTK_WINDOW(w->window) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), w->app->identity().title.c_str());
  if (!alert) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* open = new OpenDialog{w, webkit_script_dialog_ref(script), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(script);
    gtk_entry_set_text(GTK_ENTRY(open->entry), text ? text : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), open->entry);
    gtk_widget_show(open->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open);
  ++w->open_dialogs;  // before the dialog takes the focus
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void connect_script_dialogs(GtkApp::Window* w) {
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_window_focus_out), w);
}

}  // namespace velmora

/*
 * Lets a WebDriver session drive the existing main window: once the web context allows automation,
 * a starting session is given the application's name and version, and its later request for a view
 * is answered with the main one.
 */
#include "host/app_window.h"
#include "velmora_version.h"

namespace velmora {
namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  GtkApp::Window* w = app->main_window();
  // No view is created for the session; null is the answer when there is no live main window.
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velmora");
  webkit_application_info_set_version(info, VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR,
                                      VELMORA_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void enable_automation(WebKitWebContext* ctx, GtkApp* app) {
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), app);
}

}  // namespace velmora

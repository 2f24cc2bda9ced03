// The window's web process may die (a crash inside WebKit, the out-of-memory
// killer): the view then keeps its last picture and answers nothing. The page
// is loaded again as at start-up; one whose process keeps dying gets a plain
// page of ours instead of a reload loop. The native side carries on as it is.
#include <string>

#include "common/log.h"
#include "host/app_window.h"

namespace velmora {
namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the app";
  }
  return "ended";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  // Answers still due go nowhere: the document they were for is gone, and
  // the next one must not get them.
  if (w->bridge) w->bridge->document_changed();
  const bool reload = w->crashes.died(WebProcessCrashes::Clock::now()) == WebProcessCrashes::Next::Reload;
  native_log(std::string("window ") + w->label + ": the web process " + reason_text(reason) +
             (reload ? "; loading the page again" : " again and again; showing the crash page"));
  w->show_crash_page = !reload;
  // Not from inside WebKit's own signal.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* w = static_cast<GtkApp::Window*>(data);
        if (!w->view) return G_SOURCE_REMOVE;  // the window went meanwhile
        if (w->show_crash_page) {
          const std::string html =
              crash_page_html(w->app->identity().title, w->crashes.limit(), w->start_uri);
          webkit_web_view_load_html(w->view, html.c_str(), w->start_uri.c_str());
        } else {
          webkit_web_view_load_uri(w->view, w->start_uri.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      w);
}

}  // namespace

void watch_web_process(GtkApp::Window* w) {
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
}

}  // namespace velmora

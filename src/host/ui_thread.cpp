#include <glib.h>

#include "host/app_window.h"

namespace velmora {
namespace {

struct UiCall {
  std::function<void()> fn;
};

gboolean ui_call_run(gpointer p) {
  try {
    static_cast<UiCall*>(p)->fn();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void ui_call_free(gpointer p) { delete static_cast<UiCall*>(p); }

}  // namespace

// Always through an idle source on the default context: g_main_context_invoke
// would run the function on the calling thread whenever the loop is not
// running (start-up, exit), which GTK must never see.
void queue_on_ui(std::function<void()> fn) {
  GSource* s = g_idle_source_new();
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  g_source_set_callback(s, ui_call_run, new UiCall{std::move(fn)}, ui_call_free);
  g_source_attach(s, nullptr);
  g_source_unref(s);
}

}  // namespace velmora

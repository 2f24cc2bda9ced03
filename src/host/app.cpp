#include "host/app.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is a type
#endif
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "common/last_steps.h"
#include "common/log.h"
#include "host/assets.h"
#include "host/bridge_script.h"
#include "host/key_focus.h"
#include "host/origin.h"
#include "host/permissions.h"
#include "host/render_mode.h"
#include "host/reply.h"
#include "host/window_frame.h"

namespace velmora {

void fatal(const std::string& text) { fatal_exit(text); }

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
};

namespace {

// ---- UI-thread marshalling ----------------------------------------------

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

// ---- asset scheme -----------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const AppContext& ctx = app->context();
  AssetResponse r;
  if (ctx.assets) {
    r = serve_asset(*ctx.assets, ctx.policy, uri ? uri : "", random_nonce);
  } else {
    r.status = 500;
    r.status_text = "Internal Server Error";
    r.content_type = "text/plain";
    r.body = "no assets";
  }
  const gsize len = r.body.size();
  gpointer copy = len ? g_memdup2(r.body.data(), len) : nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(len), g_free);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status),
                                        r.status_text.empty() ? nullptr : r.status_text.c_str());
  if (!r.content_type.empty())
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type also as a header, or the page's fetch does not see it.
  if (!r.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// ---- navigation ---------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* rq = nav ? webkit_navigation_action_get_request(nav) : nullptr;
    const char* uri = rq ? webkit_uri_request_get_uri(rq) : nullptr;
    if (!uri || !navigation_allowed(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// window.open and target=_blank: no new windows.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- bridge -------------------------------------------------------------------

// A message is answered through WebKit's reply only while WebKit is still in
// the signal that brought it: the reply's value has to be built in the JS
// context WebKit made for the message, and WebKit releases that context on its
// own schedule. Kept across a long call and used afterwards (or replaced by a
// context of our own), it corrupted the UI process's heap. An answer that
// comes later goes to the page's bridge script by the call's id, as a plain
// string argument: nothing of JSC's is held between the message and the answer.
struct BridgeCall {
  GtkApp* app = nullptr;
  std::string window_label;
  std::string id;  // the page's call id; empty when the message had none
  // Set only while WebKit is in the signal (UI thread).
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* ctx = nullptr;
  // While the signal waits for a quick answer, the answering thread leaves
  // the envelope here instead of queueing it for later.
  std::mutex mu;
  std::condition_variable answered;
  bool in_signal = true;
  std::optional<std::string> quick;
};

// A call that answers within this time (a healthy daemon's status does, in
// about a millisecond) is answered in the signal itself: one message back to
// the page instead of a pending reply and a later settle. A slow call costs
// the UI thread no more than this once.
constexpr auto kQuickAnswerWait = std::chrono::milliseconds(3);

void reply_now(BridgeCall& call, const std::string& text) {
  // The envelope goes back as its JSON text, which the page parses: a value
  // built here would be copied to the page's process through a dictionary
  // that loses the records' key order.
  JSCValue* v = jsc_value_new_string(call.ctx, text.c_str());
  webkit_script_message_reply_return_value(call.reply, v);
  g_object_unref(v);
  call.reply = nullptr;
  call.ctx = nullptr;
}

void settle_late(const BridgeCall& call, const std::string& envelope) {
  if (call.id.empty()) return;  // refused when its signal ended
  GtkApp::Window* w = call.app->find_window(call.window_label);
  if (!w || !w->view) return;
  // A page of another origin never gets answers meant for ours.
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !is_app_origin_uri(uri)) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(call.id.c_str()));
  g_variant_builder_add(&args, "{sv}", "envelope", g_variant_new_string(envelope.c_str()));
  webkit_web_view_call_async_javascript_function(
      w->view, kBridgeSettleCall, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      nullptr, nullptr);
}

ReplyGuard make_reply_guard(const std::shared_ptr<BridgeCall>& call) {
  return ReplyGuard([call](std::string envelope) {
    {
      std::lock_guard lk(call->mu);
      if (call->in_signal) {
        call->quick = std::move(envelope);
        call->answered.notify_one();
        return;
      }
    }
    // The signal has ended (its reply said "pending"): the answer goes by id.
    call->app->run_on_ui([call, env = std::move(envelope)]() { settle_late(*call, env); });
  });
}

// The page's call id: what the bridge script makes, nothing else.
std::string call_id_of(JSCValue* value) {
  if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value)) return {};
  JSCValue* id = jsc_value_object_get_property(value, "id");
  std::string out;
  if (id && jsc_value_is_string(id)) {
    char* text = jsc_value_to_string(id);
    if (text) out = text;
    g_free(text);
  }
  if (id) g_object_unref(id);
  if (jsc_context_get_exception(jsc_value_get_context(value)))
    jsc_context_clear_exception(jsc_value_get_context(value));
  return is_bridge_call_id(out) ? out : std::string();
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  BridgeMessage msg;
  msg.window_label = w->label;
  // The main frame never leaves our origin (decide-policy); a page that did
  // would be refused here for every call.
  const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  msg.local_origin = uri && is_app_origin_uri(uri);
  if (value && !jsc_value_is_undefined(value)) {
    JSCContext* jctx = jsc_value_get_context(value);
    char* text = jsc_value_to_json(value, 0);
    if (jsc_context_get_exception(jctx)) jsc_context_clear_exception(jctx);
    if (text) {
      msg.json_text = std::string(text);
      g_free(text);
    }
  }
  auto call = std::make_shared<BridgeCall>();
  call->app = w->app;
  call->window_label = w->label;
  call->id = call_id_of(value);
  call->reply = reply;
  call->ctx = value ? jsc_value_get_context(value) : nullptr;
  if (!call->ctx) {
    // Nothing to build a reply in: WebKit gave no value at all.
    webkit_script_message_reply_return_error_message(reply, bad_message_text().c_str());
    return TRUE;
  }
  // An object without an id could not be answered after the signal: refused
  // before anything runs for it.
  if (msg.local_origin && call->id.empty() && jsc_value_is_object(value) &&
      !jsc_value_is_array(value)) {
    reply_now(*call, error_envelope(no_call_id_text()));
    return TRUE;
  }
  handle_bridge_message(w->app->routes(), msg, make_reply_guard(call));
  std::optional<std::string> quick;
  {
    std::unique_lock lk(call->mu);
    // Messages without an id (other origins' and non-objects) are answered
    // before dispatch returns; only calls with an id can wait here.
    if (!call->id.empty())
      call->answered.wait_for(lk, kQuickAnswerWait, [&] { return call->quick.has_value(); });
    quick = std::move(call->quick);
    call->in_signal = false;
  }
  if (quick)
    reply_now(*call, *quick);
  else  // the answer comes later, by id
    reply_now(*call, call->id.empty() ? error_envelope(bad_message_text()) : kBridgePendingReply);
  return TRUE;
}

// ---- window -------------------------------------------------------------------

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

void begin_move(GtkApp::Window* w) {
  const auto& p = w->last_press;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(p.button), p.x_root, p.y_root,
                             p.time);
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

// ---- automation ---------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  GtkApp::Window* w = app->main_window();
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velmora");
  webkit_application_info_set_version(info, 1, 4, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  (void)app;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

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

GtkApp::~GtkApp() = default;

GtkApp::Window* GtkApp::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || !it->second->window ? nullptr : it->second.get();
}

GtkApp::Window* GtkApp::main_window() const { return find_window(context_.window.label); }

void GtkApp::window_destroyed(const std::string&) {
  for (const auto& [label, w] : windows_)
    if (w->window) return;
  exit(0);  // the last window is gone
}

void GtkApp::run_on_ui(std::function<void()> fn) {
  if (on_ui_thread()) {
    fn();
  } else {
    queue_on_ui(std::move(fn));
  }
}

void GtkApp::run_on_ui_sync(std::function<void()> fn) {
  if (on_ui_thread()) {
    fn();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  queue_on_ui([&] {
    try {
      fn();
    } catch (...) {
    }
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
  webkit_web_view_evaluate_javascript(w->view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return true;
}

void GtkApp::exit(int code) {
  auto quit = [this, code] {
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

bool GtkApp::window_op(const std::string& op, const json& args, const std::string& label,
                       ReplyGuard& reply) {
  static const char* const kOps[] = {
      "plugin:window|start_dragging", "plugin:window|is_maximized", "plugin:window|maximize",
      "plugin:window|unmaximize",     "plugin:window|minimize",     "plugin:window|hide",
      "plugin:window|show",           "plugin:window|is_visible"};
  bool known = false;
  for (const char* k : kOps) known = known || op == k;
  if (!known) return false;

  std::string target = label;
  if (auto it = args.find("label"); it != args.end() && it->is_string())
    target = it->get<std::string>();
  Window* w = find_window(target);
  if (!w) {
    reply.reject("window not found");
    return true;
  }
  GtkWindow* win = GTK_WINDOW(w->window);
  const std::string name = op.substr(std::string("plugin:window|").size());
  if (name == "start_dragging") {
    if (w->last_press.valid && w->move.request()) begin_move(w);
    reply.resolve(nullptr);
  } else if (name == "is_maximized") {
    reply.resolve(static_cast<bool>(gtk_window_is_maximized(win)));
  } else if (name == "maximize") {
    gtk_window_maximize(win);
    reply.resolve(nullptr);
  } else if (name == "unmaximize") {
    gtk_window_unmaximize(win);
    reply.resolve(nullptr);
  } else if (name == "minimize") {
    gtk_window_iconify(win);
    reply.resolve(nullptr);
  } else if (name == "hide") {
    gtk_widget_hide(w->window);
    reply.resolve(nullptr);
  } else if (name == "show") {
    gtk_widget_show(w->window);
    reply.resolve(nullptr);
  } else {  // is_visible
    reply.resolve(static_cast<bool>(gtk_widget_get_visible(w->window)));
  }
  return true;
}

Status GtkApp::create_window(const WindowConfig& cfg) {
  auto rec = std::make_unique<Window>();
  rec->app = this;
  rec->label = cfg.label;
  Window* w = rec.get();

  auto* ctx = static_cast<WebKitWebContext*>(web_context_);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, cfg.developer_extras ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Without a GPU, compositing runs on software GL and the page's motion costs
  // more than a core; drawing without compositing is several times cheaper.
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora",
                                                                                nullptr)) {
    g_object_unref(ucm);
    g_object_unref(settings);
    return err("the script-message handler could not be registered");
  }
  g_signal_connect(ucm, "script-message-with-reply-received::velmora",
                   G_CALLBACK(on_bridge_message), w);
  WebKitUserScript* bridge_script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge_script);
  webkit_user_script_unref(bridge_script);

  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, "user-content-manager", ucm,
      "is-controlled-by-automation", builder_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create_view), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  gtk_widget_add_events(GTK_WIDGET(w->view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                 GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_view_button_press), w);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_view_button_release), w);
  g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_view_motion), w);
  g_signal_connect(w->view, "leave-notify-event", G_CALLBACK(on_view_leave), w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  gtk_window_set_resizable(win, cfg.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(win, cfg.decorations ? TRUE : FALSE);
  w->edge_zones = !cfg.decorations && cfg.resizable;
  if (!cfg.decorations && cfg.shadow && client_shadow_possible(gtk_window_get_screen(win))) {
    // Client-side decorations with an empty title bar: GTK draws the shadow
    // (and its own resize border in it) where the desktop composites. Without
    // a compositor the window stays plainly undecorated. The minimum size is
    // the view's: GTK adds the shadow to it in the size hints it gives the
    // window manager (a geometry hint would count the shadow in).
    gtk_widget_set_size_request(GTK_WIDGET(w->view), cfg.min_width, cfg.min_height);
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "box { min-height: 0; padding: 0; border: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_set_decorated(win, TRUE);
    gtk_window_set_titlebar(win, bar);
  } else {
    GdkGeometry geo{};
    geo.min_width = cfg.min_width;
    geo.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_deletable(win, cfg.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(win, cfg.focusable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(win, cfg.always_on_top ? TRUE : FALSE);
  if (cfg.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  const WindowIcon& icon = context_.icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    auto* pixels = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
        [](guchar* p, gpointer) { g_free(p); }, nullptr);
    gtk_window_set_icon(win, pb);
    g_object_unref(pb);
  }

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w);

  std::string uri = std::string(kAppOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  windows_[cfg.label] = std::move(rec);
  return ok_status();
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
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, on_scheme_request, a, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
  if (a->builder_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), a);
  }

  BridgeRoutes& r = a->routes_;
  r.commands = &a->builder_.commands;
  r.context.state = &a->builder_.state;
  r.context.app = static_cast<AppHandle*>(a);
  r.spawn_task = [a](std::function<void()> fn) { a->spawn_task(std::move(fn)); };
  r.spawn_daemon = [a](std::function<void()> fn, LaneExpiredFn expired) {
    if (!a->builder_.daemon_lane_wait) return a->daemon_lane_.spawn(std::move(fn));
    const auto bound = a->builder_.daemon_lane_wait();
    a->daemon_lane_.spawn(std::move(fn), std::chrono::steady_clock::now() + bound,
                          [expired = std::move(expired), bound] { expired(bound); });
  };
  r.spawn_blocking = [a](std::function<void()> fn) { a->spawn_blocking(std::move(fn)); };
  r.permitted = [](const std::string& op, const std::string& label, bool local) {
    return permission_granted(op, label, local);
  };
  r.refusal_text = [](const std::string& op) { return acl_refusal_text(op); };
  r.host_op = [a](const std::string& op, const json& args, const std::string& label,
                  ReplyGuard& reply) { return a->window_op(op, args, label, reply); };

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
  if (!exiting_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  if (on_run_event) on_run_event(*this, RunEvent{RunEventKind::Exit, exit_code_});
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exit_code_);
}

}  // namespace velmora

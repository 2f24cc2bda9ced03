// The window of one page: its web view, its frame and the window group of
// operations the page may ask for.
#include "host/app_window.h"
#include "host_core/assets.h"
#include "host_core/render_mode.h"

namespace velmora {

// False means the operation is not one of those listed here and `reply` is untouched, so the
// caller can still answer it. True means `reply` has been answered, with a value or a rejection.
bool GtkApp::window_op(const std::string& op, const json& args, const std::string& label,
                       ReplyGuard& reply) {
  static const char* const kOps[] = {
      "plugin:window|start_dragging", "plugin:window|is_maximized", "plugin:window|maximize",
      "plugin:window|unmaximize",     "plugin:window|minimize",     "plugin:window|hide",
      "plugin:window|show",           "plugin:window|is_visible"};
  bool known = false;
  for (const char* k : kOps) known = known || op == k;
  if (!known) return false;

  // The calling page's own window is the default; a `label` that is not text is ignored rather
  // than refused.
  std::string target = label;
  if (auto it = args.find("label"); it != args.end() && it->is_string())
    target = it->get<std::string>();
  Window* w = find_window(target);
  if (!w) {
    reply.reject("window not found");
    return true;
  }
  GtkWindow* win = GTK_WINDOW(w->window);
  // Each listed operation starts with this prefix, so substr stays in range: "plugin:window|hide"
  // becomes "hide".
  const std::string name = op.substr(std::string("plugin:window|").size());
  if (name == "start_dragging") {
    // Without a valid press request() is not called at all. The page gets null whether or not a
    // move began.
    if (w->last_press.valid && w->move.request()) begin_move(w);
    reply.resolve(nullptr);
  } else if (name == "is_maximized") {
    // GTK's gboolean is an int: without the cast the page would get 1 or 0 instead of true or
    // false.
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
    // This branch takes whatever name is left, so an operation added to kOps without a branch of
    // its own would be answered as is_visible.
    reply.resolve(static_cast<bool>(gtk_widget_get_visible(w->window)));
  }
  return true;
}

// Builds the window around a record owned by `rec` until the last step, while `w` is the plain
// pointer that the signal handlers keep. An early return frees the record and leaves windows_ as
// it was.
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
  // The bridge comes before the view, so that its script is in the content manager when the first
  // document starts. On failure no widget exists yet, and only these two references need dropping.
  if (Status s = attach_page_bridge(w, ucm); !s) {
    g_object_unref(ucm);
    g_object_unref(settings);
    return s;
  }

  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, "user-content-manager", ucm,
      "is-controlled-by-automation", builder_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to both objects from here on.
  g_object_unref(ucm);
  g_object_unref(settings);
  // These handlers go on before the load below, so that they see the first document too.
  guard_navigation(w);
  watch_page_documents(w);
  watch_web_process(w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  connect_script_dialogs(w);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  gtk_window_set_resizable(win, cfg.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(win, cfg.decorations ? TRUE : FALSE);
  // Taken from the config, not from GTK's decorated flag, which the shadow branch below turns on
  // again.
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
    // Undoes the FALSE set above: GTK draws no client-side frame, and so no shadow, for an
    // undecorated window.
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

  // The pixbuf trusts the sizes it is given, so the buffer must hold exactly four bytes per pixel:
  // a 32 by 32 icon needs 4096. Any other length leaves the window without this icon.
  const WindowIcon& icon = context_.icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    // The pixbuf does not copy its pixels and may outlive this call, so it gets its own block,
    // freed by the callback with its last reference.
    auto* pixels = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
        [](guchar* p, gpointer) { g_free(p); }, nullptr);
    gtk_window_set_icon(win, pb);
    g_object_unref(pb);
  }

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  connect_window_events(w);

  // The slash is added here, so cfg.url comes without one: "index.html" gives the origin followed
  // by "/index.html".
  w->start_uri = std::string(kAppOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(w->view, w->start_uri.c_str());
  // Only the view is shown here, not the toplevel; the "show" operation above is one way to bring
  // that up.
  gtk_widget_show(GTK_WIDGET(w->view));
  // Moving the owner leaves the Window at the same address, so the `w` held by the handlers stays
  // valid.
  windows_[cfg.label] = std::move(rec);
  return ok_status();
}

}  // namespace velmora

/*
 * Decides whether a page's call may go ahead, from the window's label and whether the page is of
 * our own origin. A name without the "plugin:" prefix needs only the local origin. Other names are
 * looked up in a table built once from the framework's groups, then among the registered plugin
 * operations, and are refused when found in neither. The plugin registry is asked again on each
 * such lookup, so a plugin's operation is refused until it has been registered.
 */
#include "host_core/permissions.h"

#include "host_core/plugin_ops.h"

namespace velmora {
namespace {

struct GroupOps {
  const char* group;
  std::vector<const char*> ops;
};

// The framework's own operations. The plugins' operations are not listed
// here: registering one grants it (plugin_ops.h).
const std::vector<GroupOps>& framework_groups() {
  static const std::vector<GroupOps> groups = {
      {"window",
       {"activity_name", "available_monitors", "center", "close", "current_monitor",
        "cursor_position", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "scene_identifier", "set_focus", "set_position", "set_size", "show", "start_dragging",
        "theme", "title", "unmaximize"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
  };
  return groups;
}

Grant main_window_local() { return Grant{{"main"}, {}, OriginKind::Local, {}}; }

std::vector<GrantEntry> framework_table() {
  std::vector<GrantEntry> table;
  for (const auto& g : framework_groups()) {
    for (const char* op : g.ops) {
      GrantEntry e{std::string("plugin:") + g.group + "|" + op, {main_window_local()}};
      // This grant equals the first, so granted_by answers the same with or without it; it shows
      // only in the table that grant_table returns.
      if (e.operation == "plugin:window|is_maximized") e.grants.push_back(main_window_local());
      table.push_back(std::move(e));
    }
  }
  return table;
}

// Built on the first call and then shared by reference, so a permission check walks the table
// without building or copying it.
const std::vector<GrantEntry>& framework_grants() {
  static const std::vector<GrantEntry> table = framework_table();
  return table;
}

// One and the same grant must match both window and origin. A grant without windows matches
// nothing, and `webviews` and `remote_urls` are not read here.
bool granted_by(const std::vector<Grant>& grants, std::string_view window_label, bool local_origin) {
  for (const auto& g : grants) {
    bool window_ok = false;
    for (const auto& w : g.windows) window_ok = window_ok || glob_match(w, window_label);
    // No grant names a web view, and no remote grant exists: the origin
    // must be local and the window must match.
    const bool origin_ok = g.origin == OriginKind::Local ? local_origin : false;
    if (window_ok && origin_ok) return true;
  }
  return false;
}

}  // namespace

std::vector<GrantEntry> grant_table() {
  std::vector<GrantEntry> table = framework_grants();
  // The names are this call's own copy, so they can be moved from. An operation registered later
  // shows only in a table asked for later.
  for (auto& op : plugin_op_names()) table.push_back({std::move(op), {main_window_local()}});
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star take one more byte and try the rest of the pattern
      // again from there. With "*ab" on "aab", the "a" matches at 0 but "b" fails at 1, so the
      // retry starts at 1 and matches "ab" to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool permission_granted(std::string_view op, std::string_view window_label, bool local_origin) {
  // A name shorter than the prefix compares unequal too and counts as an application command. The
  // window label plays no part in this case.
  if (op.substr(0, 7) != "plugin:") return local_origin;  // application command
  for (const auto& e : framework_grants())
    if (e.operation == op) return granted_by(e.grants, window_label, local_origin);
  if (find_plugin_op(std::string(op)))
    return granted_by({main_window_local()}, window_label, local_origin);
  return false;
}

std::string acl_refusal_text(std::string_view op) {
  return "Command " + std::string(op) + " not allowed by ACL";
}

}  // namespace velmora

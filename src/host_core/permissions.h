// Which framework operations the page may call: the grant table of window
// "main" and the check the bridge applies to every call.
//
// Operation names on the bridge are "plugin:<group>|<operation>". The
// framework's own groups are listed here, fixed at build time:
//   window        the calling window, monitors, cursor     (39 operations)
//   webview       the web view                             (4)
//   app           the application                          (8)
//   event         events                                   (4)
//   image         images                                   (5)
//   menu          menus                                    (22)
//   path          paths                                    (8)
//   resources     resources                                (1)
//   tray          the tray                                 (12)
// "plugin:window|is_maximized" holds two identical grants. A plugin's
// operation is named only where it is registered (plugin_ops.h), and the
// registration grants it to a local page in window "main": the launch-at-login
// (autostart, 3), desktop-notification (notification, 16), open-with-system-
// handler (opener, 1) and key-value-store (store, 5) plugins, 128 operations
// in all, and our own secret-store service (secrets, 3).
//
// A name without the "plugin:" prefix is an application command: a local page
// may call any of them (unknown names are the dispatcher's to reject); a
// remote page may call nothing at all.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class OriginKind { Local, Remote };

struct Grant {
  std::vector<std::string> windows;   // glob patterns over the window label
  std::vector<std::string> webviews;  // glob patterns over the web-view label
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> remote_urls;  // patterns, for remote grants only
};

struct GrantEntry {
  std::string operation;  // "plugin:<group>|<operation>"
  std::vector<Grant> grants;
};

// The table: the framework's groups in order, then the operations registered
// so far by name.
std::vector<GrantEntry> grant_table();

// Whether a call may go ahead. `local_origin`: the page was loaded from our
// own scheme and host.
bool permission_granted(std::string_view op, std::string_view window_label, bool local_origin);

// "Command {op} not allowed by ACL"
std::string acl_refusal_text(std::string_view op);

// Glob match with "*" (any run) and "?" (one byte).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora

/*
 * Checks who may call what: a grant table filled by plugin registration is read through
 * permission_granted, which takes an operation, a window label and whether the page is local. The
 * tests that need plugin grants call register_plugins first, and since the table is shared by the
 * whole process, whatever one test registers is still there for the next. Names starting with
 * "plugin:" need a matching table entry and the main window, other names need just a local page,
 * and a remote page gets nothing. Glob matching is tested apart, without the table.
 */
#include "host_core/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host_core/plugin_ops.h"
#include "host_core/plugins/plugins.h"
#include "os/secret_store.h"

namespace velmora {
namespace {

// Relies on the "plugin:" prefix, 7 characters long. For "plugin:window|hide" the bar is at index
// 13, so 13 - 7 = 6 characters are taken: "window". Without a bar, the rest of the string is
// returned.
std::string group_of(const std::string& op) {
  return op.substr(7, op.find('|') - 7);  // after "plugin:"
}

// The plugins' operations are granted by their registration, as at start-up.
void register_plugins() {
  // A function-local static runs its initialiser once per process, so every test can call this
  // first, in whole or filtered runs, without registering the plugins twice.
  static const bool once = [] {
    plugins::register_all(AppIdentity{});
    secrets::register_secret_store();
    return true;
  }();
  (void)once;
}

TEST(Permissions, TableShape) {
  register_plugins();
  std::map<std::string, int> per_group;
  std::set<std::string> names;
  int grants = 0;
  for (const auto& e : grant_table()) {
    // An assertion, not an expectation: group_of below cuts at a fixed offset and would give
    // nonsense for a name without the prefix.
    ASSERT_EQ(e.operation.rfind("plugin:", 0), 0u) << e.operation;
    EXPECT_TRUE(names.insert(e.operation).second) << "listed twice: " << e.operation;
    // Secrets operations stay out of the group and grant totals, but their prefix and uniqueness
    // are checked above and their grant count in the last loop.
    if (group_of(e.operation) == "secrets") continue;
    ++per_group[group_of(e.operation)];
    for (const auto& g : e.grants) {
      ++grants;
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << e.operation;
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_EQ(g.origin, OriginKind::Local);
    }
  }
  const std::map<std::string, int> expected = {
      {"window", 39}, {"webview", 4},  {"app", 8},       {"event", 4},         {"image", 5},
      {"menu", 22},   {"path", 8},     {"resources", 1}, {"tray", 12},         {"autostart", 3},
      {"notification", 16}, {"opener", 1}, {"store", 5}};
  // Comparing whole maps also fails on a group that is missing or new, not just on a wrong count.
  // An added plugin operation therefore means changing its group's number and both totals below.
  EXPECT_EQ(per_group, expected);
  int ops = 0;
  for (const auto& [g, n] : per_group) ops += n;
  EXPECT_EQ(ops, 128);
  EXPECT_EQ(grants, 129);  // the maximised query holds two identical grants
  for (const auto& e : grant_table()) {
    const std::size_t want = e.operation == "plugin:window|is_maximized" ? 2 : 1;
    EXPECT_EQ(e.grants.size(), want) << e.operation;
  }
}

// Uses literal names, so an operation that drops out of registration fails here, while the closing
// loop over the table would simply not visit it. The empty string passes too, because it lacks the
// plugin prefix.
TEST(Permissions, LocalPageInMainIsGranted) {
  register_plugins();
  const char* granted[] = {
      // the six the title bar uses
      "plugin:window|start_dragging", "plugin:window|is_maximized", "plugin:window|maximize",
      "plugin:window|unmaximize", "plugin:window|minimize", "plugin:window|hide",
      // one of every other group
      "plugin:window|inner_size", "plugin:window|set_focus", "plugin:webview|webview_size",
      "plugin:app|version", "plugin:app|framework_version", "plugin:event|listen",
      "plugin:image|rgba", "plugin:menu|popup", "plugin:path|join", "plugin:resources|close",
      "plugin:tray|set_tooltip", "plugin:autostart|enable", "plugin:notification|notify",
      "plugin:opener|open", "plugin:store|get", "plugin:store|set", "plugin:store|keys",
      // our secret store
      "plugin:secrets|get", "plugin:secrets|set", "plugin:secrets|delete",
      // application commands, known or not: unknown ones are the dispatcher's to reject
      "singbox_connect", "get_system_info", "no_such_command", ""};
  for (const char* op : granted) EXPECT_TRUE(permission_granted(op, "main", true)) << op;
  for (const auto& e : grant_table()) EXPECT_TRUE(permission_granted(e.operation, "main", true));
}

// Names must match an entry exactly: a change of case, a trailing space, a missing half or a
// second bar is enough for refusal. The "*" in the last name is plain text here and does not stand
// for the window operations.
TEST(Permissions, OperationsOutsideTheTableAreRefused) {
  register_plugins();
  const char* refused[] = {
      "plugin:store|load", "plugin:store|save", "plugin:store|reload", "plugin:store|reset",
      "plugin:store|values", "plugin:store|entries",
      "plugin:window|set_title", "plugin:window|set_decorations", "plugin:window|set_fullscreen",
      "plugin:window|set_icon", "plugin:window|create", "plugin:window|destroy",
      "plugin:window|set_always_on_top", "plugin:window|set_min_size",
      "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write",
      "plugin:opener|open_path", "plugin:fs|read_file", "plugin:secrets|list",
      "plugin:WINDOW|hide", "plugin:window|Hide", "plugin:window|hide ", "plugin:window|",
      "plugin:window", "plugin:", "plugin:|hide", "plugin:window|hide|x", "plugin:window|*"};
  for (const char* op : refused) {
    EXPECT_FALSE(permission_granted(op, "main", true)) << op;
    EXPECT_EQ(acl_refusal_text(op), std::string("Command ") + op + " not allowed by ACL");
  }
  // Spells the message out in full, independent of the concatenation used in the loop.
  EXPECT_EQ(acl_refusal_text("plugin:shell|execute"), "Command plugin:shell|execute not allowed by ACL");
}

// The same names that a local page may call are refused once the last argument is false, including
// application commands, which have no table entry to refuse them by.
TEST(Permissions, RemotePageIsRefusedEverything) {
  register_plugins();
  for (const auto& e : grant_table()) {
    EXPECT_FALSE(permission_granted(e.operation, "main", false)) << e.operation;
  }
  for (const char* cmd : {"singbox_connect", "native_http_request", "open_url", "no_such_command"}) {
    EXPECT_FALSE(permission_granted(cmd, "main", false)) << cmd;
    EXPECT_FALSE(permission_granted(cmd, "other", false)) << cmd;
  }
}

// The labels are near misses of "main": empty, other case, longer, shorter and with a trailing
// space. Each must fail, so the label is compared as a whole.
TEST(Permissions, OtherWindowsHoldNoGrants) {
  register_plugins();
  for (const char* label : {"", "Main", "main2", "mai", "settings", "main "}) {
    EXPECT_FALSE(permission_granted("plugin:window|hide", label, true)) << label;
    EXPECT_FALSE(permission_granted("plugin:secrets|get", label, true)) << label;
  }
  // Application commands of a local page are not bound to a window.
  EXPECT_TRUE(permission_granted("flush_dns", "settings", true));
}

// A plugin's operation is named once, where it is registered: until then it
// is refused like any name outside the table, from then on it holds the
// grant of the others and shows in the table.
TEST(Permissions, RegisteringAnOperationGrantsIt) {
  // Nothing here takes this operation out again. TableShape would then count an extra "probe"
  // group, so it has to run before this test in the same process.
  const std::string op = "plugin:probe|ping";
  auto listed = [&] {
    int n = 0;
    // Adds 1 for each match, so an operation listed twice would show as 2 rather than pass as
    // present.
    for (const auto& e : grant_table()) n += e.operation == op;
    return n;
  };
  EXPECT_FALSE(permission_granted(op, "main", true));
  EXPECT_EQ(listed(), 0);
  register_plugin_op(op, [](const json&) -> CmdResult { return ojson(nullptr); }, false);
  EXPECT_TRUE(permission_granted(op, "main", true));
  EXPECT_FALSE(permission_granted(op, "main", false));
  EXPECT_FALSE(permission_granted(op, "settings", true));
  EXPECT_FALSE(permission_granted("plugin:probe|pong", "main", true));
  EXPECT_EQ(listed(), 1);
}

// The pattern must cover the whole text: "*" takes any run, even an empty one, and "?" exactly one
// character, so "m?in" fails on "min". In "a*b*c" against "axxbyyc" the stars take "xx" and "yy";
// "axxbyy" has no final c left to match.
TEST(Permissions, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "", false},
      {"*", "", true},          {"*", "anything", true},  {"ma*", "main", true},
      {"*in", "main", true},    {"m?in", "main", true},   {"m?in", "min", false},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace velmora

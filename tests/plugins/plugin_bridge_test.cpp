// The plugins as the page meets them: through the bridge, behind the
// permission table.
#include <gtest/gtest.h>

#include "host_core/bridge.h"
#include "host_core/permissions.h"
#include "host_core/plugins/plugins.h"
#include "host_core/reply.h"
#include "plugins/plugin_env.h"

namespace velmora::plugins {
namespace {

// Queues blocking tasks instead of starting threads and runs them inside call(), so each answer is
// complete when call() returns. The lambda in spawn_blocking holds this object's address, so a
// Page must stay where it was built.
struct Page {
  BridgeRoutes routes;
  std::vector<std::function<void()>> blocking;
  Page() {
    routes.spawn_blocking = [this](std::function<void()> t) { blocking.push_back(std::move(t)); };
    routes.permitted = [](const std::string& op, const std::string& label, bool local) {
      return permission_granted(op, label, local);
    };
    routes.refusal_text = [](const std::string& op) { return acl_refusal_text(op); };
  }
  // The envelope the page gets for one call from window "main".
  std::string call(const std::string& cmd, const json& args = json::object()) {
    // Collecting every envelope in a list enforces one answer per call: zero or two replies turn
    // into text such as "answered 2 times", which no expected envelope matches.
    std::vector<std::string> out;
    json m{{"cmd", cmd}, {"args", args}};
    handle_bridge_message(routes, {m.dump(), true, "main"},
                          ReplyGuard([&](std::string e) { out.push_back(std::move(e)); }));
    // Deferred tasks may still reply, so they must run before out is counted and goes out of
    // scope.
    for (auto& t : blocking) t();
    blocking.clear();
    return out.size() == 1 ? out[0] : "answered " + std::to_string(out.size()) + " times";
  }
};

TEST(PluginBridge, GrantedOperationsAnswerOthersAreRefused) {
  // Declared first so that HOME and XDG_DATA_HOME already point into the temp folder when the
  // store operations run.
  testing::TempHome home;
  register_all(AppIdentity{});
  Page page;
  EXPECT_EQ(
      page.call("plugin:store|set", {{"path", "settings.json"}, {"key", "lang"}, {"value", "de"}}),
      R"({"ok":true,"value":null})");
  EXPECT_EQ(page.call("plugin:store|get", {{"path", "settings.json"}, {"key", "lang"}}),
            R"({"ok":true,"value":"de"})");
  EXPECT_EQ(page.call("plugin:store|keys", {{"path", "settings.json"}}),
            R"({"ok":true,"value":["lang"]})");
  // The data folder comes from TempHome's XDG_DATA_HOME. The file exists after a set alone,
  // although the page is refused the store's save operation.
  EXPECT_TRUE(std::filesystem::exists(home.dir() + "/data/com.talvex.desktop/settings.json"));
  // The J delimiter is needed because the error text contains a closing parenthesis followed by a
  // quote, which would end a plain R"( literal early.
  EXPECT_EQ(
      page.call("plugin:store|get", {{"path", "../x"}, {"key", "lang"}}),
      R"J({"ok":false,"error":"store `path` must be a plain file name (no folders, no \"..\")"})J");
  EXPECT_EQ(page.call("plugin:autostart|is_enabled"), R"({"ok":true,"value":false})");
  EXPECT_EQ(page.call("plugin:notification|permission_state"), R"({"ok":true,"value":"granted"})");

  // Loading, saving and the like stay outside the grants, as does running
  // programs; nothing of theirs runs.
  for (const char* op :
       {"plugin:store|load", "plugin:store|save", "plugin:store|entries", "plugin:store|values",
        "plugin:opener|open_path", "plugin:shell|execute", "plugin:shell|open"})
    EXPECT_EQ(page.call(op, {{"path", "settings.json"}}),
              error_envelope(std::string("Command ") + op + " not allowed by ACL"));
  EXPECT_TRUE(page.blocking.empty());
}

TEST(PluginBridge, EveryGrantedPluginOperationIsProvided) {
  register_all(AppIdentity{});
  int provided = 0;
  for (const auto& entry : grant_table()) {
    const std::string& op = entry.operation;
    for (const char* group :
         {"plugin:autostart|", "plugin:notification|", "plugin:opener|", "plugin:store|"}) {
      // The prefixes exclude one another, so an entry is counted once at most; grants outside
      // these four groups are skipped.
      if (op.rfind(group, 0) != 0) continue;
      EXPECT_NE(find_plugin_op(op), nullptr) << op;
      ++provided;
    }
  }
  // The total is pinned by hand. Without it an emptied grant table would pass, as the loop would
  // check nothing; adding or removing a grant in these groups means changing this sum.
  EXPECT_EQ(provided, 3 + 16 + 1 + 5);
}

}  // namespace
}  // namespace velmora::plugins

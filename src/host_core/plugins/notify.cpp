/*
 * Shows and closes desktop notifications through the session bus's notification service. The page
 * names notifications by its own ids and the service by numbers it hands out, so State maps one to
 * the other: if page id 7 was answered with 42, the next notify for 7 replaces 42 and a close of 7
 * closes 42. State's mutex guards the connection and this map, but is not held during Notify and
 * CloseNotification calls, which may block. Operations without a counterpart here are registered
 * with fixed answers or a refusal.
 */
#include "host_core/plugins/notify.h"

#include <gio/gio.h>

#include <deque>
#include <map>
#include <mutex>

#include "common/utf8.h"
#include "host_core/plugin_ops.h"
#include "host_core/plugins/plugins.h"

namespace velmora::plugins {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Velmora Pro";
// Page ids remembered for replacing and closing; the oldest go first.
constexpr std::size_t kRememberedIds = 256;

// Takes over `e` and frees it, so callers must not use it afterwards. The strip call removes the
// remote error name that GIO puts before the message.
std::string gerror_text(GError* e) {
  if (!e) return "unknown error";
  g_dbus_error_strip_remote_error(e);
  std::string t = e->message ? e->message : "unknown error";
  g_error_free(e);
  return t;
}

// Absent and null both give an empty text. The result goes through lossy_utf8 because GVariant
// strings must be valid UTF-8.
Result<std::string> optional_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Err{std::string("notification `") + key + "` must be a text"};
  return lossy_utf8(it->get_ref<const std::string&>());
}

// Takes a bare number or an object with an `id`, so 5 and {"id":5} give the same id. A number
// written as 5.0 is a float in JSON and is refused.
Result<long long> id_of(const json& v) {
  const json* id = &v;
  if (v.is_object()) {
    auto it = v.find("id");
    if (it == v.end()) return Err{"notification `id` must be a whole number"};
    id = &*it;
  }
  if (!id->is_number_integer()) return Err{"notification `id` must be a whole number"};
  return id->get<long long>();
}

}  // namespace

// Reads the fields from `options` when that is an object, otherwise from the arguments themselves.
// The title must be there but may be empty; a null `id` counts as none.
Result<NotificationRequest> parse_notification(const json& args) {
  const json* o = &args;
  if (auto it = args.find("options"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) return Err{"notification `options` must be an object"};
    o = &*it;
  }
  auto title = o->find("title");
  if (title == o->end() || !title->is_string()) return Err{"notification needs a text `title`"};
  NotificationRequest r;
  r.title = lossy_utf8(title->get_ref<const std::string&>());
  auto body = optional_text(*o, "body");
  if (!body) return Err{body.error()};
  r.body = std::move(*body);
  auto icon = optional_text(*o, "icon");
  if (!icon) return Err{icon.error()};
  r.icon = std::move(*icon);
  if (auto id = o->find("id"); id != o->end() && !id->is_null()) {
    auto n = id_of(*id);
    if (!n) return Err{n.error()};
    r.id = *n;
  }
  return r;
}

std::string notification_unsupported_text(const std::string& op) {
  return "notification " + op + " is not available on this desktop";
}

// `shown` and `order` hold the same page ids, each once in `order`, oldest first. Both must change
// together under `mu`, or dropping the oldest would remove the wrong entry.
struct DesktopNotifier::State {
  std::string address;
  int timeout_ms;
  std::mutex mu;
  GDBusConnection* conn = nullptr;
  std::map<long long, guint32> shown;  // page id -> the service's id
  std::deque<long long> order;

  // A reference to the connection, opened when there is none or the bus has
  // gone. A private connection rather than GIO's shared one: that one ends
  // the process when the bus goes away.
  Result<GDBusConnection*> connection() {
    // Held while connecting too, so two first calls cannot each open a connection. After a failure
    // `conn` stays null and the next call tries again.
    std::lock_guard lock(mu);
    if (conn && g_dbus_connection_is_closed(conn)) {
      g_object_unref(conn);
      conn = nullptr;
    }
    if (!conn) {
      GError* e = nullptr;
      std::string addr = address;
      if (addr.empty()) {
        gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (!a) return Err{"no session bus for desktop notifications: " + gerror_text(e)};
        addr = a;
        g_free(a);
      }
      // The message-bus flag makes GIO send the Hello call that a bus expects before any other
      // message.
      conn = g_dbus_connection_new_for_address_sync(
          addr.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
      if (!conn) return Err{"no session bus for desktop notifications: " + gerror_text(e)};
    }
    // The caller gets a reference of its own and must release it. It stays valid even if another
    // call finds the connection closed and drops State's reference.
    return static_cast<GDBusConnection*>(g_object_ref(conn));
  }

  void remember(long long page_id, guint32 service_id) {
    std::lock_guard lock(mu);
    // Only a new page id takes a place in `order`; showing a known id again does not make it
    // younger. With 256 ids held, a new one makes 257 and the front one is forgotten: a later
    // notify for it opens a fresh notification, and a close skips it.
    if (shown.find(page_id) == shown.end()) {
      order.push_back(page_id);
      if (order.size() > kRememberedIds) {
        shown.erase(order.front());
        order.pop_front();
      }
    }
    shown[page_id] = service_id;
  }

  std::optional<guint32> take(long long page_id) {
    std::lock_guard lock(mu);
    auto it = shown.find(page_id);
    if (it == shown.end()) return std::nullopt;
    guint32 id = it->second;
    shown.erase(it);
    // The id must leave `order` as well: left behind, it would be queued twice when shown again,
    // and the older copy would later push out the live entry.
    for (auto o = order.begin(); o != order.end(); ++o)
      if (*o == page_id) {
        order.erase(o);
        break;
      }
    return id;
  }

  std::optional<guint32> shown_id(long long page_id) {
    std::lock_guard lock(mu);
    auto it = shown.find(page_id);
    if (it == shown.end()) return std::nullopt;
    return it->second;
  }
};

DesktopNotifier::DesktopNotifier(std::string bus_address, int timeout_ms)
    : s_(std::make_unique<State>()) {
  s_->address = std::move(bus_address);
  s_->timeout_ms = timeout_ms;
}

// Releases State's own reference; calls under way hold theirs.
DesktopNotifier::~DesktopNotifier() {
  if (s_->conn) g_object_unref(s_->conn);
}

CmdResult DesktopNotifier::notify(const json& args) {
  auto req = parse_notification(args);
  if (!req) return Err{req.error()};
  auto conn = s_->connection();
  if (!conn) return Err{conn.error()};
  guint32 replaces = 0;
  // Zero tells the service to show a new notification. That is the case for a request without an
  // id and for an id not remembered.
  if (req->id) replaces = s_->shown_id(*req->id).value_or(0);

  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new consumes both builders, and the call below takes over the floating `params`, so
  // none of them is freed here. The last argument, -1, leaves the display time to the service.
  GVariant* params = g_variant_new("(susssasa{sv}i)", kAppName, replaces, req->icon.c_str(),
                                   req->title.c_str(), req->body.c_str(), &actions, &hints, -1);
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      *conn, kService, kObject, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, s_->timeout_ms, nullptr, &e);
  g_object_unref(*conn);
  if (!reply) return Err{"desktop notification failed: " + gerror_text(e)};
  guint32 service_id = 0;
  g_variant_get(reply, "(u)", &service_id);
  g_variant_unref(reply);
  // Remembered only after the service has answered. A request without an id is shown but cannot be
  // replaced or closed by the page later.
  if (req->id) s_->remember(*req->id, service_id);
  return ojson(nullptr);
}

CmdResult DesktopNotifier::close(const json& args) {
  auto list = args.find("notifications");
  if (list == args.end() || !list->is_array())
    return Err{"notification close needs `notifications`: a list of notification ids"};
  // First pass: the whole list is checked before anything is closed, so one malformed id fails the
  // call with no effect. Unknown ids are skipped, and if none is left the bus is not contacted.
  std::vector<long long> known;
  for (const auto& v : *list) {
    auto id = id_of(v);
    if (!id) return Err{id.error()};
    if (s_->shown_id(*id)) known.push_back(*id);
  }
  if (known.empty()) return ojson(nullptr);
  auto conn = s_->connection();
  if (!conn) return Err{conn.error()};
  std::vector<guint32> ids;
  // Ids are taken only once there is a connection, so a failed connect leaves them for another
  // try. Taking also settles duplicates: for [7, 7] the second take finds nothing and one close is
  // sent.
  for (long long id : known)
    if (auto sid = s_->take(id)) ids.push_back(*sid);
  for (guint32 id : ids) {
    // The user may have dismissed it already; the service then answers an
    // error, and the notification is gone all the same.
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        *conn, kService, kObject, kInterface, "CloseNotification", g_variant_new("(u)", id),
        nullptr, G_DBUS_CALL_FLAGS_NONE, s_->timeout_ms, nullptr, &e);
    if (reply) g_variant_unref(reply);
    if (e) g_error_free(e);
  }
  g_object_unref(*conn);
  return ojson(nullptr);
}

// Notify and close run off the UI thread because they wait for the bus. The functions share one
// notifier, so an id shown through `notify` can be closed through `cancel` or `remove_active`. The
// permission operations answer at once, without asking the desktop.
void register_notifications() {
  auto notifier = std::make_shared<DesktopNotifier>();
  auto notify = [notifier](const json& a) { return notifier->notify(a); };
  auto close = [notifier](const json& a) { return notifier->close(a); };
  register_plugin_op("plugin:notification|notify", notify, true);
  register_plugin_op("plugin:notification|show", notify, true);
  register_plugin_op("plugin:notification|cancel", close, true);
  register_plugin_op("plugin:notification|remove_active", close, true);

  register_plugin_op(
      "plugin:notification|is_permission_granted",
      [](const json&) -> CmdResult { return ojson(true); }, false);
  for (const char* op : {"request_permission", "permission_state", "check_permissions"})
    register_plugin_op(
        std::string("plugin:notification|") + op,
        [](const json&) -> CmdResult { return ojson("granted"); }, false);
  // Registered even though they only fail: registration grants them, so a local page in window
  // "main" gets this text instead of the ACL refusal.
  for (const char* op : {"batch", "create_channel", "delete_channel", "list_channels", "get_active",
                         "get_pending", "register_action_types", "register_listener"}) {
    std::string name = op;
    register_plugin_op(
        std::string("plugin:notification|") + op,
        [name](const json&) -> CmdResult { return Err{notification_unsupported_text(name)}; },
        false);
  }
}

}  // namespace velmora::plugins

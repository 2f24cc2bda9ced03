#include "host/single_instance.h"

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <utility>

namespace velmora {
namespace {

constexpr int kBusTimeoutMs = 5000;
// A live owner answers an activation from its main loop at once; one that
// stays silent this long is reported, not taken for an answer.
constexpr std::chrono::milliseconds kActivateTimeout{3000};
constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

std::string object_path(const std::string& app_id) {
  std::string p = "/" + app_id;
  for (auto& c : p)
    if (c == '.') c = '/';
  return p;
}

struct Activation {
  std::function<void()> on_activate;
};

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* method, GVariant*, GDBusMethodInvocation* inv, gpointer user) {
  if (g_strcmp0(method, "Activate") == 0) {
    auto* a = static_cast<Activation*>(user);
    if (a->on_activate) a->on_activate();
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported",
                                             "only Activate is supported");
}

// The name's reply code, or 0 when the bus did not answer.
guint32 request_name(GDBusConnection* conn, const std::string& name) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &e);
  if (!r) {
    g_clear_error(&e);
    return 0;
  }
  guint32 code = 0;
  g_variant_get(r, "(u)", &code);
  g_variant_unref(r);
  return code;
}

enum class Outcome { Answered, Gone, Failed };

// Asks the name's owner to bring its window forward; `why` says what went
// wrong when it did not.
Outcome activate_owner(GDBusConnection* conn, const std::string& app_id, std::string& why) {
  GVariantBuilder pd;
  g_variant_builder_init(&pd, G_VARIANT_TYPE("a{sv}"));
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      conn, app_id.c_str(), object_path(app_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &pd), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(kActivateTimeout.count()), nullptr, &e);
  if (r) {
    g_variant_unref(r);
    return Outcome::Answered;
  }
  Outcome out = Outcome::Failed;
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    out = Outcome::Gone;
  } else if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    why = "it did not answer within " + std::to_string(kActivateTimeout.count() / 1000) + " s";
  } else {
    char* remote = g_dbus_error_get_remote_error(e);
    g_dbus_error_strip_remote_error(e);
    why = std::string("it answered ") + (remote ? remote : "an error") + ": " + e->message;
    g_free(remote);
  }
  g_clear_error(&e);
  return out;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& app_id, std::function<void()> on_activate) {
  GError* e = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!conn) {
    g_clear_error(&e);
    return {InstanceRole::NoBus, {}};
  }
  // Kept for the process's life: the name goes when the process does.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  auto* activation = new Activation{std::move(on_activate)};  // lives as long as the object
  // The object first, so an activation right after the name is ours is answered.
  const guint reg = g_dbus_connection_register_object(
      conn, object_path(app_id).c_str(), node->interfaces[0], &vtable, activation, nullptr, nullptr);
  // Two tries: an owner that ends between our request and its activation
  // leaves the name free for the second.
  guint32 code = 0;
  InstanceClaim claim{InstanceRole::NoBus, {}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    code = request_name(conn, app_id);
    if (code == kPrimaryOwner || code == kAlreadyOwner) return {InstanceRole::Primary, {}};
    if (code != kExists) break;
    std::string why;
    const Outcome o = activate_owner(conn, app_id, why);
    if (o == Outcome::Answered) {
      claim = {InstanceRole::Secondary, {}};
      break;
    }
    if (o == Outcome::Failed) {
      claim = {InstanceRole::OwnerSilent, "another process owns " + app_id +
                                              " on the session bus, but " + why};
      break;
    }
    // Gone: the owner ended meanwhile; ask for the name again. A second
    // vanishing owner leaves us a lone process.
  }
  if (reg) g_dbus_connection_unregister_object(conn, reg);
  return claim;
}

}  // namespace velmora

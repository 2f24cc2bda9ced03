#include "os/secret_store.h"

#include <libsecret/secret.h>

#include <mutex>

namespace velmora::secrets {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.talvex.desktop.Credentials",
      SECRET_SCHEMA_NONE,
      {
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// libsecret reports trouble through g_warning; an absent keyring is an
// ordinary situation here, so its log domain stays quiet.
void silence_libsecret() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler("libsecret",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                  G_LOG_FLAG_RECURSION),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

// One call at a time: the shared service proxy and its session are not meant
// for concurrent sync use from several threads.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

struct ErrorGuard {
  GError* e = nullptr;
  ~ErrorGuard() {
    if (e) g_error_free(e);
  }
};

// The shared service, or null when no Secret Service can be reached.
SecretService* service() {
  ErrorGuard err;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
  return s;
}

// After a failed call the cached proxy may belong to a keyring that has gone
// away; dropping it lets the next call start afresh.
void forget_service() { secret_service_disconnect(); }

GHashTable* attributes_for(const std::string& key) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  return attrs;
}

// Items of `key`; locked items are listed but carry no secret (no unlock
// prompt is ever started).
GList* find_items(SecretService* svc, const std::string& key, int flags, bool& failed) {
  ErrorGuard err;
  GHashTable* attrs = attributes_for(key);
  GList* items = secret_service_search_sync(svc, schema(), attrs,
                                            static_cast<SecretSearchFlags>(flags), nullptr,
                                            &err.e);
  g_hash_table_unref(attrs);
  failed = err.e != nullptr;
  return items;
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

bool valid_key(const std::string& key) { return !key.empty() && key.size() <= 128; }

}  // namespace

std::optional<std::string> get(const std::string& key) {
  if (!valid_key(key)) return std::nullopt;
  silence_libsecret();
  std::lock_guard<std::mutex> lock(store_mutex());
  SecretService* svc = service();
  if (!svc) return std::nullopt;
  bool failed = false;
  GList* items = find_items(svc, key, SECRET_SEARCH_LOAD_SECRETS, failed);
  std::optional<std::string> out;
  for (GList* l = items; l && !out; l = l->next) {
    SecretValue* v = secret_item_get_secret(SECRET_ITEM(l->data));
    if (!v) continue;  // locked
    gsize len = 0;
    const gchar* bytes = secret_value_get(v, &len);
    if (bytes) out.emplace(bytes, len);
    secret_value_unref(v);
  }
  free_items(items);
  g_object_unref(svc);
  if (failed) forget_service();
  return out;
}

void set(const std::string& key, const std::string& value) {
  if (!valid_key(key)) return;
  silence_libsecret();
  std::lock_guard<std::mutex> lock(store_mutex());
  SecretService* svc = service();
  if (!svc) return;
  ErrorGuard err;
  // Only an existing default collection is used: creating one would start a
  // password prompt.
  SecretCollection* coll =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                       nullptr, &err.e);
  bool failed = err.e != nullptr;
  if (coll) {
    SecretValue* sv = secret_value_new(value.data(), static_cast<gssize>(value.size()),
                                       "text/plain");
    GHashTable* attrs = attributes_for(key);
    std::string label = "Velmora Pro " + key;
    ErrorGuard create_err;
    SecretItem* item = secret_item_create_sync(coll, schema(), attrs, label.c_str(), sv,
                                               SECRET_ITEM_CREATE_REPLACE, nullptr,
                                               &create_err.e);
    if (item) g_object_unref(item);
    // A locked collection refuses at once; that is not a failure of the proxy.
    g_hash_table_unref(attrs);
    secret_value_unref(sv);
    g_object_unref(coll);
  }
  g_object_unref(svc);
  if (failed) forget_service();
}

void remove(const std::string& key) {
  if (!valid_key(key)) return;
  silence_libsecret();
  std::lock_guard<std::mutex> lock(store_mutex());
  SecretService* svc = service();
  if (!svc) return;
  bool failed = false;
  GList* items = find_items(svc, key, SECRET_SEARCH_ALL, failed);
  for (GList* l = items; l; l = l->next) {
    ErrorGuard err;
    secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err.e);
  }
  free_items(items);
  g_object_unref(svc);
  if (failed) forget_service();
}

namespace {

Result<std::string> key_arg(const json& args) {
  if (!args.is_object()) return err("secret store arguments must be an object");
  auto it = args.find("key");
  if (it == args.end() || !it->is_string()) return err("secret store call needs a text `key`");
  std::string key = it->get<std::string>();
  if (!valid_key(key)) return err("secret store key must be 1 to 128 characters");
  return key;
}

}  // namespace

Result<ojson> op_get(const json& args) {
  auto key = key_arg(args);
  if (!key) return Err{key.error()};
  auto v = get(*key);
  if (!v) return ojson(nullptr);
  return ojson(*v);
}

Result<ojson> op_set(const json& args) {
  auto key = key_arg(args);
  if (!key) return Err{key.error()};
  auto it = args.find("value");
  if (it == args.end() || !it->is_string()) return err("secret store set needs a text `value`");
  set(*key, it->get_ref<const std::string&>());
  return ojson(nullptr);
}

Result<ojson> op_delete(const json& args) {
  auto key = key_arg(args);
  if (!key) return Err{key.error()};
  remove(*key);
  return ojson(nullptr);
}

}  // namespace velmora::secrets

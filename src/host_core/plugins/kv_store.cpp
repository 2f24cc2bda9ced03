/*
 * Serves the page's key-value calls straight from the store's file, with nothing cached between
 * calls. Each operation goes through with_store, which checks the arguments, takes the
 * process-wide lock, loads the whole object and hands it to the operation's body. A body that
 * changes the object ends in saved, which writes the whole file again before it answers. The lock
 * is held from load to save.
 */
#include "host_core/plugins/kv_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/file_io.h"
#include "common/os_error.h"
#include "desktop/data_dir.h"
#include "host_core/plugin_ops.h"
#include "host_core/plugins/plugins.h"

namespace velmora::plugins {
namespace {

// Every read-modify-write of any store in this process, one at a time: two
// sets racing on one file must not lose either key.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

struct StoreFile {
  std::string data_dir;  // the user's data folder
  std::string dir;       // our folder inside it
  std::string path;
  std::string name;
};

// Turns the call's `path` into full paths. The name is checked before it is joined to the folder,
// so a refused name never becomes part of a path.
Result<StoreFile> locate(const std::string& identifier, const json& args) {
  auto it = args.find("path");
  if (it == args.end() || !it->is_string())
    return Err{"store calls need a text `path`: the store's file name"};
  const std::string& name = it->get_ref<const std::string&>();
  if (!is_plain_file_name(name))
    return Err{"store `path` must be a plain file name (no folders, no \"..\")"};
  if (is_app_folder_name(name))
    return Err{"store `path` " + name + " is the name of one of the application's own folders"};
  auto data = user_data_dir();
  if (!data) return Err{"unknown path"};
  StoreFile f{*data, *data + "/" + identifier, "", name};
  f.path = f.dir + "/" + name;
  return f;
}

// An empty text is accepted as a key; only a missing or non-text `key` is an error.
Result<std::string> key_of(const json& args) {
  auto it = args.find("key");
  if (it == args.end() || !it->is_string()) return Err{"store calls need a text `key`"};
  return it->get<std::string>();
}

std::string damaged_text(const StoreFile& f) {
  return "store " + f.name + " is damaged (not a JSON object) and is left as it is";
}

// The store's object; a missing file is an empty store.
Result<ojson> load(const StoreFile& f) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the call.
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ojson::object();
    return Err{"store " + f.name + " cannot be read: " + os_error_text(errno)};
  }
  struct stat st {};
  // Checked on the open descriptor, so the answer is about the very file that is read next. A
  // folder can be opened read-only as well and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{"store " + f.name + " is not a regular file"};
  }
  auto text = read_fd(fd);
  ::close(fd);
  if (!text) return Err{"store " + f.name + " cannot be read: " + text.error()};
  // A file of no bytes counts as an empty store, not as a damaged one.
  if (text->empty()) return ojson::object();
  // Nesting is checked on the raw text, before the parser builds any value from it.
  if (json_nesting_exceeds(*text)) return Err{damaged_text(f)};
  // Without exceptions a syntax error gives a discarded value. Text such as "[1]" parses but is no
  // object, so it is reported as damaged too, and the call ends before anything could be written.
  ojson j = ojson::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Err{damaged_text(f)};
  return j;
}

// Replaces the file as a whole: a crash leaves the old store or the new one.
Status save(const StoreFile& f, const ojson& j) {
  auto fail = [&](const std::string& why) {
    return Status(Err{"store " + f.name + " cannot be written: " + why});
  };
  std::error_code ec;
  std::filesystem::create_directories(f.data_dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Only our own folder is created with mode 0700. One that is already there is accepted and keeps
  // the mode it has.
  if (::mkdir(f.dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));

  // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  Status st = write_atomically(
      f.dir, f.name, j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n", ".store-tmp-");
  if (!st) return fail(st.error());
  return ok_status();
}

}  // namespace

// Refuses ".." anywhere in the name, so "a..b" fails as well as "../a".
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  // The explicit length 3 keeps the NUL in the set; without it the string would end before the
  // NUL. A NUL in a name would cut the path short at c_str().
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

namespace {

// Runs `body(file, store, key)` under the lock once the call names a store
// (and a key, when `with_key`) and the store could be read.
template <class Body>
CmdResult with_store(const std::string& identifier, const json& args, bool with_key, Body body) {
  auto f = locate(identifier, args);
  if (!f) return Err{f.error()};
  std::string key;
  if (with_key) {
    auto k = key_of(args);
    if (!k) return Err{k.error()};
    key = std::move(*k);
  }
  // Taken only after the arguments have passed, so a malformed call does not wait for others. It
  // is held until `body` returns, which covers the body's save.
  std::lock_guard lock(store_mutex());
  auto j = load(*f);
  if (!j) return Err{j.error()};
  return body(*f, *j, key);
}

// Gives `answer` only once the file is written; a failed write becomes the call's error.
CmdResult saved(const StoreFile& f, const ojson& j, ojson answer) {
  Status st = save(f, j);
  if (!st) return Err{st.error()};
  return answer;
}

}  // namespace

CmdResult KvStore::get(const json& args) const {
  return with_store(identifier_, args, true,
                    [](const StoreFile&, ojson& j, const std::string& key) -> CmdResult {
                      auto it = j.find(key);
                      // A key stored with the value null reads the same as a missing key; `keys`
                      // tells them apart.
                      return it == j.end() ? ojson(nullptr) : *it;
                    });
}

CmdResult KvStore::set(const json& args) const {
  return with_store(identifier_, args, true,
                    [&](const StoreFile& f, ojson& j, const std::string& key) -> CmdResult {
                      // A missing `value` is an error, while an explicit null is stored as null.
                      auto v = args.find("value");
                      if (v == args.end()) return Err{"store set needs a `value`"};
                      // The bridge's arguments are plain json; the store keeps its own order.
                      j[key] =
                          ojson::parse(v->dump(-1, ' ', false, json::error_handler_t::replace));
                      // An existing key keeps its place: setting "b" to 3 in {"b":1,"a":2} saves
                      // {"b":3,"a":2}. A key that was deleted and is set again goes to the end.
                      return saved(f, j, nullptr);
                    });
}

CmdResult KvStore::remove(const json& args) const {
  return with_store(identifier_, args, true,
                    [](const StoreFile& f, ojson& j, const std::string& key) -> CmdResult {
                      // Nothing was changed, so the file is not written.
                      if (j.erase(key) == 0) return ojson(false);
                      return saved(f, j, true);
                    });
}

CmdResult KvStore::clear(const json& args) const {
  return with_store(identifier_, args, false,
                    [](const StoreFile& f, ojson& j, const std::string&) -> CmdResult {
                      // An empty store is left alone, so clearing a store that has no file does
                      // not create one.
                      if (j.empty()) return ojson(nullptr);
                      return saved(f, ojson::object(), nullptr);
                    });
}

CmdResult KvStore::keys(const json& args) const {
  return with_store(identifier_, args, false,
                    [](const StoreFile&, ojson& j, const std::string&) -> CmdResult {
                      ojson out = ojson::array();
                      for (const auto& [k, v] : j.items()) out.push_back(k);
                      return out;
                    });
}

// The five operations share one KvStore, kept alive by the registered functions. All run off the
// UI thread, since they read and write files and may wait for the lock.
void register_store(const std::string& identifier) {
  auto store = std::make_shared<KvStore>(identifier);
  auto op = [store](CmdResult (KvStore::*fn)(const json&) const) {
    return [store, fn](const json& args) { return ((*store).*fn)(args); };
  };
  register_plugin_op("plugin:store|get", op(&KvStore::get), true);
  register_plugin_op("plugin:store|set", op(&KvStore::set), true);
  register_plugin_op("plugin:store|delete", op(&KvStore::remove), true);
  register_plugin_op("plugin:store|clear", op(&KvStore::clear), true);
  register_plugin_op("plugin:store|keys", op(&KvStore::keys), true);
}

}  // namespace velmora::plugins

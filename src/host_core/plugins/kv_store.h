// The page's key-value stores: one JSON object per store, kept in a file of
// its own in the application's folder of the user's data folder
// (<data>/<identifier>/<name>). The page names the store in every call:
//   get {path, key}        the value, or null when the key is not there
//   set {path, key, value} null
//   delete {path, key}     whether the key was there
//   clear {path}           null
//   keys {path}            the keys, in the order they were first set
// `path` must be a plain file name ("settings.json"): no folders, no "..", not
// ".". A missing file is an empty store. A file that is not a JSON object is
// reported as damaged by every call and is never written over. Writes go to a
// temporary file renamed into place (mode 0600); calls of this process on the
// stores run one at a time.
#pragma once
#include <optional>
#include <string>

#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora::plugins {

class KvStore {
 public:
  // `identifier`: the application's folder name under the user's data folder.
  explicit KvStore(std::string identifier) : identifier_(std::move(identifier)) {}

  CmdResult get(const json& args) const;
  CmdResult set(const json& args) const;
  CmdResult remove(const json& args) const;
  CmdResult clear(const json& args) const;
  CmdResult keys(const json& args) const;

 private:
  std::string identifier_;
};

// Whether `name` may name a store file.
bool is_plain_file_name(const std::string& name);

}  // namespace velmora::plugins

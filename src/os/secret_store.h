// The account credentials of the page, kept in the desktop's Secret Service
// (libsecret). Every call blocks on D-Bus, so callers run it off the UI thread.
// A missing, locked or failing keyring is not an error for the page: a read
// answers nothing and a write or removal does nothing. Neither keys' values
// nor libsecret's own messages ever reach standard error.
#pragma once
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace velmora::secrets {

// One entry per key under the application's schema in the default collection.
std::optional<std::string> get(const std::string& key);
void set(const std::string& key, const std::string& value);
void remove(const std::string& key);

// The page's operations. Arguments: {key} for get and delete, {key, value} for
// set. Answers: get a text or null, set and delete null. Only a malformed call
// is an error (its text never holds the value).
Result<ojson> op_get(const json& args);
Result<ojson> op_set(const json& args);
Result<ojson> op_delete(const json& args);

// Registers the three as plugin:secrets|get, |set and |delete, run off the UI
// thread (each call blocks on D-Bus). Called once at start-up.
void register_secret_store();

}  // namespace velmora::secrets

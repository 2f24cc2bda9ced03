/*
 * Resolves the user's data folder, where an empty or relative XDG_DATA_HOME counts as unset, and
 * tells which folder name is reserved.
 */
#include "desktop/data_dir.h"

#include <cstdlib>

#include "common/home.h"

namespace velmora {

std::optional<std::string> user_data_dir() {
  const char* x = std::getenv("XDG_DATA_HOME");
  if (x && x[0] == '/') return std::string(x);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/.local/share";
}

bool is_app_folder_name(const std::string& name) { return name == kLogsFolderName; }

}  // namespace velmora

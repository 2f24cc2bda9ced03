// The user's data folder. Shared by the log-folder command and the host's
// key-value store plugin.
#pragma once
#include <optional>
#include <string>

namespace velmora {

// XDG_DATA_HOME when absolute, else ~/.local/share; none without either.
std::optional<std::string> user_data_dir();

}  // namespace velmora

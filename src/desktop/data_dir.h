// The user's data folder. Shared by the log-folder command and the host's
// key-value store plugin.
#pragma once
#include <optional>
#include <string>

namespace velmora {

// XDG_DATA_HOME when absolute, else ~/.local/share; none without either.
std::optional<std::string> user_data_dir();

// The folder of the application's logs, inside its folder of the data folder.
inline constexpr const char* kLogsFolderName = "logs";
// Names inside the application's data folder that belong to the application
// itself; nothing else (a store file) may take them.
bool is_app_folder_name(const std::string& name);

}  // namespace velmora

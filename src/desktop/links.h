// Which links are worth handing to xdg-open. Shared by the open_url command
// and the host's opener plugin.
#pragma once
#include <string_view>

namespace velmora {

// Only absolute http, https and mailto URLs.
bool is_openable_url(std::string_view url);

}  // namespace velmora

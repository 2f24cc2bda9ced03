/*
 * Walks a folder with the non-throwing directory calls, so a missing or unreadable one simply
 * answers that there is no render node.
 */
#include "host_core/render_mode.h"

#include <unistd.h>

#include <filesystem>

namespace velmora {

bool has_gpu_render_node(const std::string& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace velmora

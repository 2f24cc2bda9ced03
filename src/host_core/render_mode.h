// Whether the web view should composite with the GPU. Without a GPU render
// node WebKit's compositor runs on software GL, which costs more than a core
// for a page with any motion; drawing without compositing is far cheaper there.
#pragma once
#include <string>

namespace velmora {

// True when `dri_dir` holds a render node (renderD*) this process may open
// for reading and writing.
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

}  // namespace velmora

#include "host_core/render_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace velmora {
namespace {

TEST(RenderMode, GpuOnlyWithAnOpenableRenderNode) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool gpu;
  };
  auto node = [](const char* name) {
    // Captures the name by value, because the returned function runs after node has returned.
    return [name](const fs::path& d) { std::ofstream(d / name) << ""; };
  };
  const Case cases[] = {
      {"empty folder", [](const fs::path&) {}, false},
      {"display card only", node("card0"), false},
      {"render node", node("renderD128"), true},
      {"render node beside a card", [&](const fs::path& d) { node("card1")(d); node("renderD129")(d); }, true},
      {"dangling render node", [](const fs::path& d) { fs::create_symlink(d / "gone", d / "renderD128"); }, false},
      {"render-like prefix only", node("xrenderD128"), false},
  };
  for (const auto& c : cases) {
    // mkdtemp writes the final name over the X's, so the template must be a writable array, set
    // afresh for each case.
    char tmpl[] = "/tmp/velmora-dri-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir(tmpl);
    c.make(dir);
    // A failed expectation does not leave the loop, so the folder is still removed.
    EXPECT_EQ(has_gpu_render_node(dir.string()), c.gpu) << c.what;
    fs::remove_all(dir);
  }
  EXPECT_FALSE(has_gpu_render_node("/nonexistent/velmora-dri")) << "no folder";
}

}  // namespace
}  // namespace velmora

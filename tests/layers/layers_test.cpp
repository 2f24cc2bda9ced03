// The include graph of src/ runs one way: a folder includes only itself and
// folders below it. The order lives here and nowhere else; a new folder under
// src/ must be given its place before the suite passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Higher numbers sit higher. Folders of one number do not include each other.
const std::map<std::string, int> kLayer = {
    {"common", 0},
    {"os", 1},              // process runner, thread pools, secret store: plain OS work
    {"desktop", 2},         // launch-at-login entry, link check, data folder
    {"dispatch", 2},        // command table, argument decoding, dispatcher, its lane
    {"host_core", 3},       // the host without GTK: page bridge, assets, manifest, plugins
    {"host", 4},            // the host's GTK and WebKit adapters
    {"commands", 5},        // command bodies (its subfolders may use each other)
    {"network_monitor", 5},
    {"tray", 6},
    {"app", 7},             // start-up
    {"main.cpp", 8},
};

const fs::path kSrc = fs::path(VELMORA_SOURCE_DIR) / "src";

std::string top_folder(const fs::path& relative) { return relative.begin()->string(); }

struct Include {
  std::string from;  // file under src/
  std::string target;
};

// Quoted includes of every source under `root`.
std::vector<Include> includes_under(const fs::path& root) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Include> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
    std::ifstream in(e.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, kInclude))
        out.push_back({fs::relative(e.path(), root).string(), m[1]});
  }
  return out;
}

// Empty when the include is allowed, else why not.
std::string judge(const Include& inc) {
  const std::string from = top_folder(inc.from);
  const auto from_it = kLayer.find(from);
  if (from_it == kLayer.end()) return "src/" + from + " has no place in the layer table";
  const fs::path target(inc.target);
  const std::string to = top_folder(target);
  if (target.begin() == target.end() || std::next(target.begin()) == target.end())
    return "";  // a bare name: a neighbour in the same folder, or generated
  if (!fs::exists(kSrc / target)) return "";  // not ours (generated, or a system header)
  if (to == from) return "";
  const auto to_it = kLayer.find(to);
  if (to_it == kLayer.end()) return "src/" + to + " has no place in the layer table";
  if (to_it->second < from_it->second) return "";
  return from + " may not include " + to;
}

TEST(Layers, EveryIncludeInSrcPointsDown) {
  const auto all = includes_under(kSrc);
  ASSERT_GT(all.size(), 100u) << "the source tree was not found at " << kSrc;
  std::string wrong;
  for (const auto& inc : all)
    if (auto why = judge(inc); !why.empty())
      wrong += "  " + inc.from + ": \"" + inc.target + "\" (" + why + ")\n";
  EXPECT_TRUE(wrong.empty()) << "includes running back up:\n" << wrong;
}

// host_core is the host without its toolkit: no GTK, GDK, WebKit, libsoup or
// JavaScriptCore header (GLib's own types are plain data there).
TEST(Layers, HostCoreKnowsNoToolkit) {
  static const std::regex kToolkit(R"(^\s*#\s*include\s*<(gtk|gdk|webkit2|libsoup|JavaScriptCore|jsc)/)");
  std::string wrong;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kSrc / "host_core")) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line))
      if (std::regex_search(line, kToolkit)) wrong += "  " + e.path().string() + ": " + line + "\n";
  }
  EXPECT_GT(files, 20u);
  EXPECT_TRUE(wrong.empty()) << "toolkit headers in src/host_core:\n" << wrong;
}

TEST(Layers, TheJudgeRefusesWhatItMust) {
  struct Case {
    const char* from;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"host/app.h", "dispatch/commands.h", true},
      {"commands/openvpn/ovpn_commands.cpp", "commands/vpn/daemon_client.h", true},
      {"app/run.cpp", "tray/tray.h", true},
      {"host/app.h", "app/run.h", false},
      {"host/plugins/opener.cpp", "commands/system/system_commands.h", false},
      {"dispatch/commands.cpp", "desktop/links.h", false},  // same layer
      {"commands/vpn/vpn_commands.cpp", "network_monitor/network_monitor.h", false},
      {"common/json.h", "os/process.h", false},
      {"host/plugins/opener.cpp", "os/process.h", true},
      {"commands/system/system_commands.cpp", "os/process.h", true},
      {"os/pool.cpp", "host/app.h", false},
      {"os/process.cpp", "commands/vpn/daemon_client.h", false},
      {"os/secret_store.h", "dispatch/commands.h", false},
      {"os/process.cpp", "desktop/links.h", false},
      {"dispatch/lane.h", "os/pool.h", true},
      {"gadgets/x.cpp", "common/json.h", false},  // a folder without a place
      {"host/window.cpp", "host_core/window_frame.h", true},
      {"host_core/manifest.cpp", "host/app.h", false},
      {"host_core/plugins/opener.cpp", "os/process.h", true},
      {"commands/system/system_commands.cpp", "host_core/app_handle.h", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge({c.from, c.target}).empty(), c.allowed) << c.from << " -> " << c.target;
}

}  // namespace

/*
 * Exercises a key-value store that keeps each named store as one JSON file in the application's
 * data folder. Calls take a JSON object whose `path` names the store, and replies are compared as
 * rendered text, followed by a look at the files on disk. The tests cover the round trip, refused
 * names, malformed calls, damaged or unusual files, parallel writers and the choice of data
 * folder. A recurring check is that a refused call leaves the disk as it was.
 */
#include "host_core/plugins/kv_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plugins/plugin_env.h"

namespace velmora::plugins {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::show;
using testing::TempHome;
using testing::write_file;

// Googletest builds a new fixture for each test, so no test sees another's files. `home` is
// declared before `store` and is therefore set up first and torn down last; keep that order, since
// the store works inside the temporary home.
struct StoreTest : ::testing::Test {
  TempHome home;
  KvStore store{"com.talvex.desktop"};
  std::string folder() const { return home.dir() + "/data/com.talvex.desktop"; }
  std::string file(const std::string& name = "settings.json") const {
    return folder() + "/" + name;
  }
  // `extra` is taken by value, so adding `path` does not touch the caller's object. A `path`
  // already in `extra` would be replaced.
  static json at(const std::string& name, json extra = json::object()) {
    extra["path"] = name;
    return extra;
  }
};

TEST_F(StoreTest, RoundTripInTheAppDataFolder) {
  const json s = at("settings.json");
  // A missing file is an empty store, and reading it creates nothing.
  EXPECT_EQ(show(store.keys(s)), "[]");
  // A key that was never set reads as null, the same reply as for a stored null (k4 below). Only
  // `keys` can tell the two apart.
  EXPECT_EQ(show(store.get(at("settings.json", {{"key", "theme"}}))), "null");
  EXPECT_EQ(show(store.remove(at("settings.json", {{"key", "theme"}}))), "false");
  EXPECT_EQ(show(store.clear(s)), "null");
  // Remove and clear ran above as well, so operations that normally write must also skip creating
  // the folder when there is nothing to change.
  EXPECT_FALSE(fs::exists(folder()));

  const json values[] = {"dark",
                         35.0,
                         -7,
                         true,
                         nullptr,
                         json::array({1, "two", json::object()}),
                         json{{"nested", {{"a", 1}}}},
                         "ünïcødé ✓ \"quoted\"\n"};
  // The counter names the keys k0 to k7 in array order. It is reset before the reading loop so
  // that each value is compared under the key it was stored with.
  int i = 0;
  for (const auto& v : values)
    ASSERT_EQ(
        show(store.set(at("settings.json", {{"key", "k" + std::to_string(i++)}, {"value", v}}))),
        "null");
  i = 0;
  for (const auto& v : values)
    EXPECT_EQ(show(store.get(at("settings.json", {{"key", "k" + std::to_string(i++)}}))),
              dump_compact(v));
  // Overwriting keeps the key's place; keys come in the order first set.
  ASSERT_EQ(show(store.set(at("settings.json", {{"key", "k0"}, {"value", "light"}}))), "null");
  EXPECT_EQ(show(store.get(at("settings.json", {{"key", "k0"}}))), "\"light\"");
  EXPECT_EQ(show(store.keys(s)), R"(["k0","k1","k2","k3","k4","k5","k6","k7"])");

  // The file: a JSON object, private, nothing else left in the folder.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
  // owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::parse(read_file(file()))["k1"], 35.0);
  // One entry means that no temporary file stays behind after nine writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  EXPECT_EQ(show(store.remove(at("settings.json", {{"key", "k3"}}))), "true");
  EXPECT_EQ(show(store.get(at("settings.json", {{"key", "k3"}}))), "null");
  EXPECT_EQ(show(store.clear(s)), "null");
  EXPECT_EQ(show(store.keys(s)), "[]");
  // Clearing writes an empty object and keeps the file; it does not delete it.
  EXPECT_EQ(read_file(file()), "{}\n");

  // Each store name is a file of its own; a new instance reads what was kept.
  ASSERT_EQ(show(store.set(at("a.json", {{"key", "x"}, {"value", 1}}))), "null");
  ASSERT_EQ(show(store.set(at("b", {{"key", "x"}, {"value", 2}}))), "null");
  // The first instance is still alive here, so the second can find the values only if `set` had
  // already put them on disk when it returned.
  KvStore again{"com.talvex.desktop"};
  EXPECT_EQ(show(again.get(at("a.json", {{"key", "x"}}))), "1");
  EXPECT_EQ(show(again.get(at("b", {{"key", "x"}}))), "2");
}

TEST_F(StoreTest, NamesThatAreNotPlainFileNamesAreRefused) {
  const std::string refused =
      "error: store `path` must be a plain file name (no folders, no \"..\")";
  // "x..json" names no folder but is refused for the two dots in a row. The name with a zero byte
  // needs its explicit length of 3: built from the bare literal it would end at the zero and
  // become the acceptable name "a".
  const std::vector<std::string> names = {"",
                                          ".",
                                          "..",
                                          "../settings.json",
                                          "a/b.json",
                                          "/etc/passwd",
                                          "..\\x",
                                          "a\\b",
                                          std::string("a\0b", 3),
                                          "x..json",
                                          "sub/"};
  auto each_op = [&](const std::string& name, const std::string& want) {
    for (const char* op : {"get", "set", "delete", "clear", "keys"}) {
      // Key and value are filled in for every operation, so the name is the only thing left to
      // object to.
      json args = at(name, {{"key", "k"}, {"value", 1}});
      CmdResult r = std::string(op) == "get"      ? store.get(args)
                    : std::string(op) == "set"    ? store.set(args)
                    : std::string(op) == "delete" ? store.remove(args)
                    : std::string(op) == "clear"  ? store.clear(args)
                                                  : store.keys(args);
      EXPECT_EQ(show(r), want) << op << " " << name;
    }
  };
  for (const std::string& name : names) each_op(name, refused);
  // Not even the parent of the data folder appears, so names are checked before anything is
  // created.
  EXPECT_FALSE(fs::exists(home.dir() + "/data"));
  EXPECT_FALSE(fs::exists(home.dir() + "/passwd"));
  // The application's own folders are not store names: the log folder stays a folder.
  each_op("logs", "error: store `path` logs is the name of one of the application's own folders");
  EXPECT_FALSE(fs::exists(folder() + "/logs"));
  // Plain names with dots, blanks and non-ASCII letters are fine.
  for (const char* name : {".hidden", "my settings.json", "réglages", "a.b.c"})
    EXPECT_EQ(show(store.set(at(name, {{"key", "k"}, {"value", 1}}))), "null") << name;
}

TEST_F(StoreTest, MalformedCallsAreErrors) {
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {json::object(), "error: store calls need a text `path`: the store's file name"},
      {{{"path", 5}, {"key", "k"}}, "error: store calls need a text `path`: the store's file name"},
      {{{"path", nullptr}, {"key", "k"}},
       "error: store calls need a text `path`: the store's file name"},
      {{{"path", "s.json"}}, "error: store calls need a text `key`"},
      {{{"path", "s.json"}, {"key", 1}, {"value", 1}}, "error: store calls need a text `key`"},
  };
  // The same text is expected from get and set because the checks run in a fixed order: `path`,
  // then `key`, then `value`. An empty object lacks all three and is told about `path`; one with
  // just a `path` is told about `key`.
  for (const auto& c : cases) {
    EXPECT_EQ(show(store.get(c.args)), c.want) << c.args;
    EXPECT_EQ(show(store.set(c.args)), c.want) << c.args;
  }
  // Leaving `value` out is an error, whereas an explicit null is a value and is stored, as the
  // round trip shows.
  EXPECT_EQ(show(store.set(at("s.json", {{"key", "k"}}))), "error: store set needs a `value`");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(StoreTest, DamagedFileIsReportedAndKept) {
  const std::string damaged =
      "error: store settings.json is damaged (not a JSON object) and is left as it is";
  fs::create_directories(folder());
  // In order: a cut-off object, two valid documents that are not objects, a byte that is not
  // UTF-8, text after the object, a lone blank, and a million nested arrays, which could exhaust
  // the stack of a parser that recurses.
  for (const std::string& text :
       {std::string("{\"theme\": \"da"), std::string("[1,2]"), std::string("\"text\""),
        std::string("{\"a\":\"\xff\"}"), std::string("{} trailing"), std::string(" "),
        "{\"a\":" + std::string(1'000'000, '[')}) {
    write_file(file(), text);
    EXPECT_EQ(show(store.get(at("settings.json", {{"key", "theme"}}))), damaged) << text;
    EXPECT_EQ(show(store.set(at("settings.json", {{"key", "theme"}, {"value", "x"}}))), damaged)
        << text;
    EXPECT_EQ(show(store.remove(at("settings.json", {{"key", "theme"}}))), damaged) << text;
    EXPECT_EQ(show(store.clear(at("settings.json"))), damaged) << text;
    EXPECT_EQ(show(store.keys(at("settings.json"))), damaged) << text;
    // All five operations have run by now, and even set and clear must not have replaced the
    // content, so that whatever can be saved from it still can be.
    EXPECT_EQ(read_file(file()), text);
  }
  // An empty file is an empty store.
  write_file(file(), "");
  // Zero bytes count as an empty store, while the single blank above counts as damage.
  EXPECT_EQ(show(store.keys(at("settings.json"))), "[]");
  EXPECT_EQ(show(store.set(at("settings.json", {{"key", "k"}, {"value", 1}}))), "null");
}

TEST_F(StoreTest, SomethingElseInTheFilesPlace) {
  // A folder or a FIFO under the store's name: an error at once, no hang.
  fs::create_directories(file("dir.json"));
  EXPECT_EQ(show(store.get(at("dir.json", {{"key", "k"}}))),
            "error: store dir.json is not a regular file");
  EXPECT_EQ(show(store.set(at("dir.json", {{"key", "k"}, {"value", 1}}))),
            "error: store dir.json is not a regular file");
  // Opening a FIFO to read normally blocks until a writer appears, and none ever does here. The
  // store must find out the file's type without such an open.
  ASSERT_EQ(::mkfifo(file("fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(show(store.keys(at("fifo.json"))), "error: store fifo.json is not a regular file");
}

TEST_F(StoreTest, ConcurrentSetsLoseNothing) {
  // 8 threads with 25 keys each make 200 keys, four threads and 100 keys per file.
  constexpr int kThreads = 8, kKeys = 25;
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      // Two stores at once, so writes of different files interleave too.
      for (int k = 0; k < kKeys; ++k) {
        // Keys such as "t3k24" are unique across threads, so no set overwrites another and each
        // lost update lowers the final count.
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        // Failures are only counted here and asserted after the join; odd thread numbers write to
        // odd.json, even ones to even.json.
        if (!store.set(at(t % 2 ? "odd.json" : "even.json", {{"key", key}, {"value", k}})))
          ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto odd = store.keys(at("odd.json")), even = store.keys(at("even.json"));
  ASSERT_TRUE(odd && even);
  // If two threads read the same content and both wrote it back, one key would vanish and the sum
  // would fall below 200.
  EXPECT_EQ(odd->size() + even->size(), size_t(kThreads * kKeys));
  // Thread 3 writes to odd.json, and its last key holds its loop index, 24.
  EXPECT_EQ(show(store.get(at("odd.json", {{"key", "t3k24"}}))), "24");
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(folder()))
    EXPECT_TRUE(e.path().filename() == "odd.json" || e.path().filename() == "even.json")
        << e.path();
}

TEST_F(StoreTest, DataFolderFromTheEnvironment) {
  // A relative XDG_DATA_HOME is not used: the home's .local/share is.
  home.set("XDG_DATA_HOME", "relative/data");
  // The fixture built the store before the variable was changed, so this passes only if the folder
  // is worked out at the time of the call.
  ASSERT_EQ(show(store.set(at("s.json", {{"key", "k"}, {"value", 1}}))), "null");
  EXPECT_TRUE(fs::exists(home.dir() + "/.local/share/com.talvex.desktop/s.json"));
  // Our folder is created private; an existing one keeps its mode.
  struct stat st {};
  ASSERT_EQ(::stat((home.dir() + "/.local/share/com.talvex.desktop").c_str(), &st), 0);
  // 0700 keeps other users from even listing the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace velmora::plugins

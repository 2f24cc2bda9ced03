/*
 * Checks a folder store of .ovpn profiles and the parser that takes a host and port from their
 * text. Most store tests build a manager on a new temporary folder, call it, then look at the disk
 * itself for names, modes and contents, so a success that left the wrong file behind still fails.
 * Calls return either a value or an error text, so ok() is asserted before the value is used. The
 * error texts are compared in full nearly everywhere, which ties them to Linux error numbers. The
 * parser is tested directly on text, and through files and the store's results.
 */
#include "commands/openvpn/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "singbox/env_helpers.h"

namespace velmora {
namespace {

using testing::TempDir;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type. A path that cannot be read
// gives 0, which matches no mode expected here.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Names with a leading dot are included, so a
// hidden leftover file would show up as well. A missing directory throws.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The member order matters: dir is built from tmp, and m from dir. Destruction runs the other way,
// so the manager is gone before its temporary folder.
struct Store {
  TempDir tmp;
  std::string dir = tmp / "profiles";
  OvpnManager m{dir};
};

TEST(OvpnStore, SaveNameTable) {
  const std::string good_content = "client\nremote 203.0.113.7 1195 udp\n";
  struct Case {
    // A std::string and not a char pointer, because one name holds a NUL byte that would end a C
    // string early.
    std::string name;
    const char* error;  // nullptr: saved
  };
  // The ending is matched by exact case and must come last. Two dots in a row are refused wherever
  // they stand, not just as a whole name. For the length, 250 + 5 = 255 bytes still fits the file
  // system, while 251 + 5 = 256 passes the name checks and fails only at the write. The 255-byte
  // case also rules out writing first to a side file named after the profile plus a suffix.
  const Case cases[] = {
      {"server-1.ovpn", nullptr},
      {"\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80-\xC3\xBC.ovpn", nullptr},
      {std::string(250, 'a') + ".ovpn", nullptr},  // 255 bytes: the longest name
      {".ovpn", nullptr},
      {"server", "Filename must end with .ovpn"},
      {"server.OVPN", "Filename must end with .ovpn"},
      {"server.ovpn.txt", "Filename must end with .ovpn"},
      {"a/b.ovpn", "Filename must be a plain file name"},
      {"/etc/x.ovpn", "Filename must be a plain file name"},
      {"..ovpn.ovpn", "Filename must be a plain file name"},
      {"a..b.ovpn", "Filename must be a plain file name"},
      {std::string("evil\0.ovpn", 10), "Filename must be a plain file name"},
      {std::string(251, 'a') + ".ovpn", "Failed to write profile: File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size() > 40 ? "long name " + std::to_string(c.name.size()) : c.name);
    // A new store for each case, so the folder listing below shows what this one save did.
    Store s;
    auto r = s.m.save_profile(c.name, good_content);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(names_in(s.dir).empty()) << "nothing may be left behind";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->filename, c.name);
    EXPECT_EQ(r->remote_ip, "203.0.113.7");
    EXPECT_EQ(r->remote_port, 1195);
    EXPECT_EQ(r->path, s.dir + "/" + c.name);
    EXPECT_EQ(testing::read_file(r->path), good_content);
    EXPECT_EQ(mode_of(r->path), 0600u);
    // Exactly one entry also proves that no temporary file stays behind after a successful save.
    EXPECT_EQ(names_in(s.dir), std::vector<std::string>{c.name});
  }
}

TEST(OvpnStore, ProfileDirectoryIsPrivate) {
  TempDir tmp;
  // None of the three levels exists yet; the constructor has to make them all, and each one
  // private, not just the last.
  OvpnManager m(tmp / "a/b/profiles");
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a/b/profiles"), 0700u);
}

TEST(OvpnStore, OverwriteReplacesContentAndMode) {
  Store s;
  // Starts at 0644 because writing into an existing file keeps its mode; only a new file or an
  // explicit mode change gives 0600.
  testing::write_file(s.dir + "/x.ovpn", "remote old.example 1\n", 0644);
  auto r = s.m.save_profile("x.ovpn", "remote new.example 2\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->remote_ip, "new.example");
  EXPECT_EQ(r->remote_port, 2);
  EXPECT_EQ(testing::read_file(s.dir + "/x.ovpn"), "remote new.example 2\n");
  EXPECT_EQ(mode_of(s.dir + "/x.ovpn"), 0600u);
}

// A link planted at the name is replaced, never written through.
TEST(OvpnStore, PlantedSymlinkIsReplacedNotFollowed) {
  Store s;
  testing::write_file(s.tmp / "victim", "precious", 0644);
  std::filesystem::create_symlink(s.tmp / "victim", s.dir + "/x.ovpn");
  auto r = s.m.save_profile("x.ovpn", "remote h 1\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::read_file(s.tmp / "victim"), "precious");
  // Needed beside the content check below, since reading the path would follow a link and could
  // find the right text in its target.
  EXPECT_FALSE(std::filesystem::is_symlink(s.dir + "/x.ovpn"));
  EXPECT_EQ(testing::read_file(s.dir + "/x.ovpn"), "remote h 1\n");
}

TEST(OvpnStore, SaveOntoAFolderFails) {
  Store s;
  // The name itself is valid, so the failure has to come from the write step.
  std::filesystem::create_directory(s.dir + "/d.ovpn");
  auto r = s.m.save_profile("d.ovpn", "x");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix; the system's own reason after it is left open.
  EXPECT_EQ(r.error().rfind("Failed to write profile: ", 0), 0u) << r.error();
  EXPECT_EQ(names_in(s.dir), std::vector<std::string>{"d.ovpn"});
}

// Nine entries are put in the folder and six are listed. Left out are caps.OVPN, notes.txt and the
// bare .ovpn, although SaveNameTable shows that a profile can be saved under that last name.
TEST(OvpnStore, ListTable) {
  Store s;
  ASSERT_TRUE(s.m.list_profiles().ok());
  EXPECT_TRUE(s.m.list_profiles()->empty());

  testing::write_file(s.dir + "/a.ovpn", "remote a.example 443\n");
  testing::write_file(s.dir + "/bad-utf8.ovpn", "remote \xFF\xFE 1\n");
  testing::write_file(s.dir + "/caps.OVPN", "remote caps 1\n");
  testing::write_file(s.dir + "/.ovpn", "remote hidden 1\n");
  testing::write_file(s.dir + "/notes.txt", "remote txt 1\n");
  testing::write_file(s.tmp / "outside", "remote outside.example 9\n");
  std::filesystem::create_symlink(s.tmp / "outside", s.dir + "/link.ovpn");
  // The target is never created, so this link leads nowhere.
  std::filesystem::create_symlink(s.tmp / "gone", s.dir + "/dangling.ovpn");
  std::filesystem::create_directory(s.dir + "/sub.ovpn");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((s.dir + "/pipe.ovpn").c_str(), 0600), 0);

  auto r = s.m.list_profiles();  // a FIFO must not block the listing
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, OvpnProfileInfo> by_name;
  // Keyed by name so that the checks don't depend on the order of the listing.
  for (const auto& p : *r) by_name[p.filename] = p;
  ASSERT_EQ(by_name.size(), 6u);
  EXPECT_EQ(by_name["a.ovpn"].remote_ip, "a.example");
  EXPECT_EQ(by_name["a.ovpn"].remote_port, 443);
  EXPECT_EQ(by_name["a.ovpn"].path, s.dir + "/a.ovpn");
  // The folder is our own private one: a link there is the user's, and is read.
  EXPECT_EQ(by_name["link.ovpn"].remote_ip, "outside.example");
  EXPECT_EQ(by_name["link.ovpn"].remote_port, 9);
  EXPECT_EQ(by_name["link.ovpn"].path, s.dir + "/link.ovpn");
  // Entries whose text cannot be used are still listed, with an empty host and port 1194, so one
  // bad entry neither hides itself nor fails the whole listing.
  for (const char* n : {"bad-utf8.ovpn", "dangling.ovpn", "sub.ovpn", "pipe.ovpn"}) {
    SCOPED_TRACE(n);
    // Must come before the lookups below: operator[] would quietly add an absent name.
    ASSERT_TRUE(by_name.count(n));
    EXPECT_EQ(by_name[n].remote_ip, "");
    EXPECT_EQ(by_name[n].remote_port, 1194);
  }
  // Compared as text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(dump_compact(to_json(by_name["a.ovpn"])),
            R"({"filename":"a.ovpn","remote_ip":"a.example","remote_port":443,"path":")" +
                s.dir + R"(/a.ovpn"})");
}

TEST(OvpnStore, ListMissingDirectory) {
  Store s;
  // Removed after construction because the constructor makes the folder. Listing must report the
  // loss, not create the folder again and answer with an empty list.
  std::filesystem::remove_all(s.dir);
  auto r = s.m.list_profiles();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot read profiles dir: No such file or directory (os error 2)");
}

TEST(OvpnStore, ImportTable) {
  // One store serves all the cases, so the final listing can show that only the two accepted
  // sources left a file.
  Store s;
  testing::write_file(s.tmp / "good.ovpn", "remote imp.example 1196\n", 0644);
  testing::write_file(s.tmp / "good.txt", "remote x 1\n");
  testing::write_file(s.tmp / "caps.OVPN", "remote x 1\n");
  std::filesystem::create_directory(s.tmp / "folder.ovpn");
  ASSERT_EQ(::mkfifo((s.tmp / "fifo.ovpn").c_str(), 0600), 0);
  std::filesystem::create_symlink(s.tmp / "good.ovpn", s.tmp / "via-link.ovpn");
  const std::string not_regular =
      "Failed to copy profile: the source path is neither a regular file nor a symlink to a "
      "regular file";
  struct Case {
    std::string source;
    std::string error;  // empty: imported
  };
  // missing.txt is wrong in two ways and reports the missing file, so existence is checked before
  // the ending. The length 30 is 23 bytes of message plus the 7 bytes of the name, which keeps the
  // NUL and what follows it.
  const Case cases[] = {
      {s.tmp / "missing.txt", "Source file not found: " + s.tmp / "missing.txt"},
      {"relative/missing.ovpn", "Source file not found: relative/missing.ovpn"},
      {std::string("x\0.ovpn", 7), std::string("Source file not found: x\0.ovpn", 30)},
      {s.tmp / "good.txt", "File must have .ovpn extension"},
      {s.tmp / "caps.OVPN", "File must have .ovpn extension"},
      {s.tmp / "folder.ovpn", not_regular},
      {s.tmp / "fifo.ovpn", not_regular},
      {s.tmp / "good.ovpn", ""},
      {s.tmp / "via-link.ovpn", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto r = s.m.import_profile(c.source);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // An import through a link is stored under the link's name, not its target's.
    const std::string name = std::filesystem::path(c.source).filename();
    EXPECT_EQ(r->filename, name);
    EXPECT_EQ(r->path, s.dir + "/" + name);
    EXPECT_EQ(r->remote_ip, "imp.example");
    EXPECT_EQ(r->remote_port, 1196);
    EXPECT_EQ(testing::read_file(r->path), "remote imp.example 1196\n");
    // The source has mode 0644; the copy must not take it over.
    EXPECT_EQ(mode_of(r->path), 0600u);
  }
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names_in(s.dir), (std::vector<std::string>{"good.ovpn", "via-link.ovpn"}));
}

TEST(OvpnStore, ImportIsCapped) {
  Store s;
  // The remote line is 21 bytes with its newline, so the filler brings the file to exactly the
  // limit, which is still accepted. The other file is one byte over.
  testing::write_file(s.tmp / "cap.ovpn", "remote cap.example 1\n" + std::string(kMaxProfileBytes - 21, '#'));
  testing::write_file(s.tmp / "big.ovpn", std::string(kMaxProfileBytes + 1, '#'));
  auto big = s.m.import_profile(s.tmp / "big.ovpn");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(),
            "Failed to copy profile: the file is larger than 4194304 bytes (4 MiB), too large for a "
            "profile");
  EXPECT_TRUE(names_in(s.dir).empty()) << "nothing written";
  auto cap = s.m.import_profile(s.tmp / "cap.ovpn");
  ASSERT_TRUE(cap.ok()) << cap.error();
  EXPECT_EQ(cap->remote_ip, "cap.example");
  EXPECT_EQ(std::filesystem::file_size(s.dir + "/cap.ovpn"), kMaxProfileBytes);
}

// Without a home the store lies under the temporary folder, where another
// user may have made "talvex" or "profiles" first: then nothing is used.
TEST(OvpnStore, SharedFolderMustBeOurs) {
  const std::string ok_profile = "remote a.example 1\n";
  struct Case {
    const char* what;
    void (*prepare)(const std::string& parent, const std::string& dir);
    // Holds the end of the message, starting right after the temporary folder's path.
    const char* why;  // nullptr: usable
  };
  const Case cases[] = {
      {"made by us", [](const std::string&, const std::string&) {}, nullptr},
      {"parent of another user",
       [](const std::string& parent, const std::string& dir) {
         std::filesystem::create_directories(dir);
         ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
       },
       "/talvex: it belongs to another user"},
      {"folder of another user",
       [](const std::string& parent, const std::string& dir) {
         std::filesystem::create_directories(dir);
         // The parent has to pass its own check, or the refusal would name it and the folder below
         // would go untested.
         ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
         // This folder is also open to everyone, yet the expected reason is its owner: ownership
         // is reported ahead of the mode.
         ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       "/talvex/profiles: it belongs to another user"},
      {"parent open to others",
       [](const std::string& parent, const std::string& dir) {
         std::filesystem::create_directories(dir);
         // Others could enter and read but not write here, and that is already enough to refuse.
         ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
       },
       "/talvex: other users can reach it"},
      {"folder is a link",
       [](const std::string& parent, const std::string&) {
         std::filesystem::create_directories(parent + "/elsewhere");
         ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
         // The link's target is our own folder, so being a link is the sole ground for the
         // refusal.
         std::filesystem::create_directory_symlink(parent + "/elsewhere", parent + "/profiles");
       },
       "/talvex/profiles: it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a folder to another user takes root, so those cases are passed over otherwise. They
    // are found by the words in their label, so a changed label changes what is skipped.
    if (::geteuid() != 0 && std::string(c.what).find("another user") != std::string::npos) continue;
    TempDir tmp;
    const std::string parent = tmp / "talvex";
    const std::string dir = parent + "/profiles";
    c.prepare(parent, dir);
    // Construction succeeds even on a folder that will be refused; each operation then reports the
    // reason itself.
    OvpnManager m(dir, /*in_shared_folder=*/true);
    testing::write_file(tmp / "in.ovpn", ok_profile);
    auto saved = m.save_profile("a.ovpn", ok_profile);
    auto listed = m.list_profiles();
    auto imported = m.import_profile(tmp / "in.ovpn");
    auto path = m.get_profile_path("a.ovpn");
    if (!c.why) {
      EXPECT_TRUE(saved.ok() && listed.ok() && imported.ok() && path.ok());
      EXPECT_EQ(mode_of(parent), 0700u);
      EXPECT_EQ(mode_of(dir), 0700u);
      continue;
    }
    const std::string why = "unsafe profile folder " + tmp.path() + c.why +
                            " (it must be our own, mode 0700, not a link)";
    EXPECT_EQ(saved.error(), "Failed to write profile: " + why);
    EXPECT_EQ(listed.error(), "Cannot read profiles dir: " + why);
    EXPECT_EQ(imported.error(), "Failed to copy profile: " + why);
    // The path lookup gives the bare reason, while the other three put their own failure text
    // before it.
    EXPECT_EQ(path.error(), why);
    EXPECT_TRUE(names_in(dir).empty()) << "nothing written";
  }
}

// Importing the destination itself must not truncate what it reads.
TEST(OvpnStore, ImportOfItselfKeepsTheContent) {
  Store s;
  ASSERT_TRUE(s.m.save_profile("self.ovpn", "remote self.example 5\n").ok());
  auto r = s.m.import_profile(s.dir + "/self.ovpn");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->remote_ip, "self.example");
  EXPECT_EQ(testing::read_file(s.dir + "/self.ovpn"), "remote self.example 5\n");
}

// Only the form of the name is judged: the file need not exist, nor end in .ovpn, and an empty
// name gives the folder with a trailing slash.
TEST(OvpnStore, ProfilePath) {
  Store s;
  EXPECT_EQ(*s.m.get_profile_path("x.ovpn"), s.dir + "/x.ovpn");
  EXPECT_EQ(*s.m.get_profile_path("not-there"), s.dir + "/not-there");
  EXPECT_EQ(*s.m.get_profile_path(""), s.dir + "/");
  for (const std::string bad : {"a/b.ovpn", "..", "../x.ovpn", "/x"}) {
    auto r = s.m.get_profile_path(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Filename must be a plain file name");
  }
  // The explicit length 3 keeps the NUL in the name; without it the string would be just "a",
  // which is accepted.
  EXPECT_FALSE(s.m.get_profile_path(std::string("a\0b", 3)).ok());
}

TEST(OvpnStore, PoisonedLockStopsEveryOperation) {
  Store s;
  try {
    s.m.with_lock([] { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(s.m.save_profile("x.ovpn", "y").error(), text);
  EXPECT_EQ(s.m.list_profiles().error(), text);
  // The folder exists but lacks the .ovpn ending, so getting the lock's text here shows that the
  // lock is checked before the source.
  EXPECT_EQ(s.m.import_profile(s.dir).error(), text);
  EXPECT_EQ(s.m.get_profile_path("x.ovpn").error(), text);
  EXPECT_TRUE(names_in(s.dir).empty());
}

TEST(OvpnRemote, ParsingTable) {
  struct Case {
    std::string text;
    std::string host;
    int port;
  };
  // The first matching line wins, and it needs lower-case "remote" followed by a space; a tab
  // there does not match. A port that is absent, signed minus, followed by letters or above 65535
  // becomes 1194 while the host is kept. 65536 would wrap to 0 in 16 bits, so 1194 shows it is
  // rejected, whereas a written 0 stays 0. The split literal before "10" stops the hex escape from
  // taking in those digits.
  const Case cases[] = {
      {"client\nremote 1.2.3.4 443\n", "1.2.3.4", 443},
      {"  remote host.example 1195 udp\r\n", "host.example", 1195},
      {"remote\thost 443\n", "", 1194},
      {"remote-random\nremote a 1\n", "a", 1},
      {"# remote x 1\n;remote y 2\n", "", 1194},
      {"remote a 1\nremote b 2\n", "a", 1},
      {"remote onlyhost\n", "onlyhost", 1194},
      {"remote h +443", "h", 443},
      {"remote h 0", "h", 0},
      {"remote h 65535", "h", 65535},
      {"remote h 65536", "h", 1194},
      {"remote h -1", "h", 1194},
      {"remote h 443abc", "h", 1194},
      {"remote h +", "h", 1194},
      {"remote   h \t 7  tcp", "h", 7},
      {"\xC2\xA0remote h 9", "h", 9},              // NO-BREAK SPACE is trimmed
      {"remote h\xE3\x80\x80" "10", "h", 10},       // IDEOGRAPHIC SPACE separates words
      {"remote \n", "", 1194},
      {"REMOTE h 1", "", 1194},
      {"", "", 1194},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [host, port] = parse_ovpn_remote_text(c.text);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(OvpnRemote, UnreadableFilesGiveTheDefaults) {
  TempDir tmp;
  // C0 80 is never valid UTF-8. The port in the file is 1, so getting 1194 shows that the whole
  // text was dropped, not just the host.
  testing::write_file(tmp / "bad.ovpn", "remote \xC0\x80 1\n");
  EXPECT_EQ(parse_ovpn_remote(tmp / "bad.ovpn"), (std::pair<std::string, std::uint16_t>{"", 1194}));
  EXPECT_EQ(parse_ovpn_remote(tmp / "missing.ovpn"),
            (std::pair<std::string, std::uint16_t>{"", 1194}));
}

}  // namespace
}  // namespace velmora

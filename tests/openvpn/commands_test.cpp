/*
 * Runs the OpenVPN commands through the command registry, with profiles in a temporary folder and
 * a scripted fake daemon at the other end. A test sets the daemon's replies, calls a command by
 * name with a JSON payload, then checks the returned text and the requests the daemon logged.
 * Connecting reads the profile first, then sends ConnectTunnel and, if that succeeds, GetStatus,
 * whose answer becomes the result. Other tests cover the status mapping, the store commands and
 * what happens when a store job throws, including the poisoned lock it can leave behind.
 */
#include "commands/openvpn/ovpn_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "commands/openvpn/store.h"
#include "fakes/daemon/fake_daemon.h"
#include "singbox/dispatch_call.h"
#include "singbox/env_helpers.h"

namespace velmora {
namespace {

using testing::abort_with;
using testing::call_command;
using testing::reply;
using testing::starts_with;
using testing::FakeDaemon;
using testing::ScopedEnv;
using testing::TempDir;
using testing::text_of;

// The test keeps its own pointer to the store that it also hands to the managed state, so it can
// reach the same object and lock as the commands. tmp is declared first and so destroyed last,
// after the members that work in its folder.
struct Commands {
  Commands() {
    store = std::make_shared<OvpnManager>(tmp / "profiles");
    state.manage(store);
    register_ovpn_commands(reg);
  }
  CmdResult call(const std::string& name, const json& payload = json::object()) {
    return call_command(reg, state, name, payload);
  }
  // Builds the path and does not create the file; the tests also use it for links, a pipe and
  // names that are missing.
  std::string profile(const std::string& name) const { return tmp / ("profiles/" + name); }

  TempDir tmp;
  std::shared_ptr<OvpnManager> store;
  ManagedState state;
  CommandRegistry reg;
};


TEST(OvpnConnect, SavedProfileReachesTheDaemon) {
  FakeDaemon d;
  Commands c;
  const std::string text = "client\nremote vpn.example 1194 udp\n<ca>\n...\n</ca>\n";
  auto saved = c.call("ovpn_save_profile", {{"filename", "de-frankfurt-1.ovpn"}, {"content", text}});
  // The address and port in the answer come from the remote line of the saved text.
  EXPECT_EQ(text_of(saved), R"({"filename":"de-frankfurt-1.ovpn","remote_ip":"vpn.example","remote_port":1194,"path":")" +
                                c.profile("de-frankfurt-1.ovpn") + R"("})");
  // 64-bit counters arrive as strings, as protobuf's JSON form writes them, and leave as numbers.
  // The start time 00:01:40 after the epoch becomes 100, without its nanoseconds, and upload_speed
  // does not appear in the result.
  d.set_script({{"ConnectTunnel", reply({{"success", true}})},
                {"GetStatus", reply({{"state", 3},
                                     {"active_protocol", 4},
                                     {"assigned_ip", "10.8.0.6"},
                                     {"server_ip", "203.0.113.9"},
                                     {"connected_since", "1970-01-01T00:01:40.000000005Z"},
                                     {"traffic", {{"bytes_sent", "11"}, {"bytes_received", "22"},
                                                  {"upload_speed", "99"}}}})}});
  auto r = c.call("ovpn_connect",
                  {{"profileName", "de-frankfurt-1.ovpn"}, {"username", "u@example"}, {"password", "p w"}});
  EXPECT_EQ(text_of(r),
            R"({"state":"Connected","assigned_ip":"10.8.0.6","remote_ip":"203.0.113.9","traffic":{"bytes_sent":11,"bytes_received":22},"connected_since":100,"error_message":null})");
  ASSERT_EQ(d.methods(), (std::vector<std::string>{"ConnectTunnel", "GetStatus"}));
  // The profile's name serves as the server id, and the file's text is sent unchanged, line breaks
  // included.
  EXPECT_EQ(d.log()[0]["request"], (json{{"server_id", "de-frankfurt-1.ovpn"},
                                         {"protocol", 4},
                                         {"config_text", text},
                                         {"username", "u@example"},
                                         {"password", "p w"}}));
}

// A profile in our own folder that links to a file we can read connects.
TEST(OvpnConnect, LinkedProfileConnects) {
  FakeDaemon d;
  Commands c;
  testing::write_file(c.tmp / "kept-elsewhere.ovpn", "remote linked.example 443\n");
  // The link sits in the profile folder while its target lies outside it. The name is a plain file
  // name, so the link is followed and the target's text is sent.
  std::filesystem::create_symlink(c.tmp / "kept-elsewhere.ovpn", c.profile("linked.ovpn"));
  d.set_script({{"ConnectTunnel", reply({{"success", true}})}, {"GetStatus", reply(json::object())}});
  ASSERT_TRUE(c.call("ovpn_connect", {{"profileName", "linked.ovpn"}}).ok());
  EXPECT_EQ(d.log()[0]["request"]["config_text"], "remote linked.example 443\n");
}

TEST(OvpnConnect, CredentialsAbsentOrNull) {
  FakeDaemon d;
  Commands c;
  testing::write_file(c.profile("a.ovpn"), "");
  d.set_script({{"ConnectTunnel", reply({{"success", true}})}, {"GetStatus", reply(json::object())}});
  // A missing credential and a null one both have to leave the field out of the request, and a
  // username may come without a password.
  const json variants[] = {{{"profileName", "a.ovpn"}},
                           {{"profileName", "a.ovpn"}, {"username", nullptr}, {"password", nullptr}},
                           {{"profileName", "a.ovpn"}, {"username", "only"}}};
  const json want[] = {{{"server_id", "a.ovpn"}, {"protocol", 4}},
                       {{"server_id", "a.ovpn"}, {"protocol", 4}},
                       {{"server_id", "a.ovpn"}, {"protocol", 4}, {"username", "only"}}};
  for (size_t i = 0; i < 3; ++i) {
    // Clearing the log makes entry 0 the ConnectTunnel request of this round and not of the first.
    d.clear_log();
    ASSERT_TRUE(c.call("ovpn_connect", variants[i]).ok());
    EXPECT_EQ(d.log()[0]["request"], want[i]) << variants[i].dump();
  }
}

// Local failures come before the daemon is reached, even when it is down.
TEST(OvpnConnect, ProfileProblemsTable) {
  Commands c;
  TempDir none;
  // Nothing here creates this socket, so a command that went to the daemon first would report a
  // transport error instead of the profile errors in the table.
  ScopedEnv sock("VPN_DAEMON_SOCKET", none / "absent.sock");
  testing::write_file(c.profile("latin1.ovpn"), "remote h\xE9 1\n");
  // Opening a pipe for reading normally blocks until a writer appears, so a command that read it
  // like a plain file would hang this test.
  ASSERT_EQ(::mkfifo(c.profile("pipe.ovpn").c_str(), 0600), 0);
  std::filesystem::create_symlink(c.tmp / "gone.ovpn", c.profile("dangling.ovpn"));
  std::filesystem::create_directory_symlink(c.tmp.path(), c.profile("folder-link.ovpn"));
  struct Case {
    const char* name;
    const char* error;
  };
  // Errors 2 and 21 are Linux's ENOENT and EISDIR. Links are judged by their target: the dangling
  // one counts as missing and the one to a folder as a directory. Names with a slash are refused
  // for their form, whether or not such a file exists.
  const Case cases[] = {
      {"missing.ovpn", "Failed to read profile file: No such file or directory (os error 2)"},
      {"", "Failed to read profile file: Is a directory (os error 21)"},
      {"latin1.ovpn", "Failed to read profile file: stream did not contain valid UTF-8"},
      {"pipe.ovpn", "Failed to read profile file: not a regular file"},
      {"dangling.ovpn", "Failed to read profile file: No such file or directory (os error 2)"},
      {"folder-link.ovpn", "Failed to read profile file: Is a directory (os error 21)"},
      {"../outside.ovpn", "Filename must be a plain file name"},
      {"sub/x.ovpn", "Filename must be a plain file name"},
  };
  for (const auto& k : cases) {
    auto r = c.call("ovpn_connect", {{"profileName", k.name}});
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error(), k.error) << k.name;
  }
  // A readable profile with the daemon down: the channel's text.
  testing::write_file(c.profile("ok.ovpn"), "remote h 1\n");
  // This profile passes the local checks, so the same command now gets as far as the absent
  // socket.
  EXPECT_EQ(text_of(c.call("ovpn_connect", {{"profileName", "ok.ovpn"}})), "error: transport error");
  for (const char* name : {"ovpn_status", "ovpn_disconnect"})
    EXPECT_EQ(text_of(c.call(name)), "error: transport error") << name;
}

TEST(OvpnConnect, RefusalsAndCallFailures) {
  FakeDaemon d;
  Commands c;
  testing::write_file(c.profile("a.ovpn"), "remote h 1\n");
  // A refusal is a normal reply with success set to false. Its message becomes the command's error
  // word for word, with no prefix, and no GetStatus follows.
  for (const char* msg : {"openvpn_connect_not_found", "wrong_password", ""}) {
    d.clear_log();
    d.set_script({{"ConnectTunnel", reply({{"success", false}, {"message", msg}})}});
    auto r = c.call("ovpn_connect", {{"profileName", "a.ovpn"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), msg);
    EXPECT_EQ(d.methods(), std::vector<std::string>{"ConnectTunnel"});
  }
  // A failed call, unlike a refusal, is reported with the name of the step and the gRPC status.
  // Only the start of the text is compared, so details after it may vary.
  d.set_script({{"ConnectTunnel", abort_with("PERMISSION_DENIED", "admin_privileges_required")}});
  auto r = c.call("ovpn_connect", {{"profileName", "a.ovpn"}});
  EXPECT_TRUE(starts_with(r.error(), "gRPC Connect failed: status: PermissionDenied, message: \"admin_privileges_required\""))
      << r.error();
  // The tunnel was accepted here, but the command still fails because it has no status to return.
  d.set_script({{"ConnectTunnel", reply({{"success", true}})}, {"GetStatus", abort_with("INTERNAL", "x")}});
  r = c.call("ovpn_connect", {{"profileName", "a.ovpn"}});
  EXPECT_TRUE(starts_with(r.error(), "gRPC GetStatus failed: status: Internal")) << r.error();
  // The failed attempts must leave the profile as it was.
  EXPECT_EQ(testing::read_file(c.profile("a.ovpn")), "remote h 1\n");
}

TEST(OvpnCommands, DisconnectThenStatus) {
  FakeDaemon d;
  Commands c;
  // success is false, yet the command does not fail: it goes on to GetStatus and returns state 4,
  // Disconnecting. A call that itself fails is an error, as the second half shows.
  d.set_script({{"DisconnectTunnel", reply({{"success", false}})}, {"GetStatus", reply({{"state", 4}})}});
  EXPECT_EQ(text_of(c.call("ovpn_disconnect")),
            R"({"state":"Disconnecting","assigned_ip":"","remote_ip":"","traffic":{"bytes_sent":0,"bytes_received":0},"connected_since":null,"error_message":null})");
  EXPECT_EQ(d.methods(), (std::vector<std::string>{"DisconnectTunnel", "GetStatus"}));
  EXPECT_EQ(d.log()[0]["raw_hex"], "");
  d.set_script({{"DisconnectTunnel", abort_with("UNAVAILABLE", "busy")}});
  auto r = c.call("ovpn_disconnect");
  EXPECT_TRUE(starts_with(r.error(), "gRPC Disconnect failed: status: Unavailable")) << r.error();
}

TEST(OvpnStatusMapping, Table) {
  // 5 shares the word Connecting with 2. Codes without a word of their own, such as 7, 100 and -1,
  // fall back to Disconnected, so an unknown code does not cause a failure.
  const std::pair<int, const char*> states[] = {
      {0, "Disconnected"}, {1, "Disconnected"}, {2, "Connecting"},   {3, "Connected"},
      {4, "Disconnecting"}, {5, "Connecting"},  {6, "Error"},        {7, "Disconnected"},
      {100, "Disconnected"}, {-1, "Disconnected"}};
  for (const auto& [code, word] : states) {
    vpn_proto::StatusResponse r;
    r.state = code;
    auto s = ovpn_status_from(r);
    EXPECT_STREQ(ovpn_state_word(s.state), word) << code;
    // Holds for code 6 as well: the Error state comes without a text.
    EXPECT_FALSE(s.error_message.has_value());
    EXPECT_EQ(s.traffic.bytes_sent, 0u);
  }
  vpn_proto::StatusResponse r;
  // The seconds are signed in the message and unsigned in the result, so -1 turns into 2^64 - 1 =
  // 18446744073709551615.
  r.connected_since = vpn_proto::Timestamp{-1, 0};
  r.server_ip = "198.51.100.1";
  EXPECT_EQ(dump_compact(to_json(ovpn_status_from(r))),
            R"({"state":"Disconnected","assigned_ip":"","remote_ip":"198.51.100.1","traffic":{"bytes_sent":0,"bytes_received":0},"connected_since":18446744073709551615,"error_message":null})");
}

TEST(OvpnCommands, StoreCommands) {
  Commands c;
  EXPECT_EQ(text_of(c.call("ovpn_list_profiles")), "[]");
  EXPECT_EQ(text_of(c.call("ovpn_save_profile", {{"filename", "x"}, {"content", ""}})),
            "error: Filename must end with .ovpn");
  // The port is written with a plus sign, which the parser accepts: +443 is reported as 443.
  testing::write_file(c.tmp / "src.ovpn", "remote 192.0.2.1 +443\n");
  EXPECT_EQ(text_of(c.call("ovpn_import_profile", {{"sourcePath", c.tmp / "src.ovpn"}})),
            R"({"filename":"src.ovpn","remote_ip":"192.0.2.1","remote_port":443,"path":")" +
                c.profile("src.ovpn") + R"("})");
  EXPECT_EQ(text_of(c.call("ovpn_list_profiles")),
            R"([{"filename":"src.ovpn","remote_ip":"192.0.2.1","remote_port":443,"path":")" +
                c.profile("src.ovpn") + R"("}])");
  // The name also lacks the .ovpn ending, but the missing file is what gets reported.
  EXPECT_EQ(text_of(c.call("ovpn_import_profile", {{"sourcePath", "nope.txt"}})),
            "error: Source file not found: nope.txt");
}

TEST(OvpnCommands, FailedJobIsReportedAndPoisonsNothingElse) {
  // The exception does not escape run_store_job; it comes back as an error that quotes the
  // message, with quotation marks and line breaks escaped.
  auto r = run_store_job([]() -> CmdResult { throw std::runtime_error("disk \"gone\"\n"); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "task ")) << r.error();
  EXPECT_NE(r.error().find(" panicked with message \"disk \\\"gone\\\"\\n\""), std::string::npos)
      << r.error();
  // An int carries no message to quote, so the test asks for no more than the word panicked.
  auto r2 = run_store_job([]() -> CmdResult { throw 7; });
  EXPECT_NE(r2.error().find(" panicked"), std::string::npos);
  EXPECT_NE(r.error(), r2.error());

  // A job that fails inside the store's lock leaves it poisoned.
  Commands c;
  // Throwing inside with_lock marks the store's lock as poisoned, and later commands report that
  // instead of working on state a failed job may have left half changed. The return after it is
  // not reached; it is there for the job's result type.
  auto r3 = run_store_job([&]() -> CmdResult {
    c.store->with_lock([] { throw std::runtime_error("inside"); });
    return ojson(nullptr);
  });
  EXPECT_FALSE(r3.ok());
  EXPECT_EQ(text_of(c.call("ovpn_list_profiles")), "error: poisoned lock: another task failed inside");
  // This store has no a.ovpn, yet the poisoned lock is reported and not a missing file, so
  // connecting goes through the lock before it reads the profile.
  EXPECT_EQ(text_of(c.call("ovpn_connect", {{"profileName", "a.ovpn"}})),
            "error: poisoned lock: another task failed inside");
}

TEST(OvpnCommands, PasswordCommands) {
  Commands c;
  ::testing::internal::CaptureStderr();
  // Setting and clearing both answer null, and the captured stderr has to stay empty, so the
  // commands may not print the password there.
  EXPECT_EQ(text_of(c.call("ovpn_set_sudo_password", {{"password", "hunter2"}})), "null");
  EXPECT_EQ(text_of(c.call("ovpn_set_sudo_password", {{"password", ""}})), "null");
  EXPECT_EQ(text_of(c.call("ovpn_clear_sudo_password")), "null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A password that is not a string is refused.
  EXPECT_FALSE(c.call("ovpn_set_sudo_password", {{"password", 5}}).ok());
}

}  // namespace
}  // namespace velmora

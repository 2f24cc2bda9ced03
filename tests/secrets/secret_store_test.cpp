// The secret store against a real Secret Service (gnome-keyring on a private
// bus), one process per call, so what one call stores another process reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json.h"
#include "os/process.h"
#include "os/secret_store.h"
#include "keyring_session.h"
#include "fakes/test_run.h"

namespace velmora {
namespace {

using testing::KeyringSession;

struct ProbeRun {
  json envelope;
  std::string err;
  double seconds = 0;
};

// Debug output of GLib is switched fully on, so anything libsecret or GIO
// would say lands in the captured stderr.
ProbeRun probe(const std::vector<std::string>& env, const std::string& op, const ojson& args) {
  auto e = env;
  e.push_back("G_MESSAGES_DEBUG=all");
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_process({SECRET_PROBE, op, dump_compact(args)}, velmora::testing::kTestRun, SpawnOptions{e, {}});
  ProbeRun out;
  out.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok()) {
    ADD_FAILURE() << "probe did not start: " << r.error();
    return out;
  }
  EXPECT_EQ(r->exit_code, 0) << r->err;
  std::string last = r->out;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') + 1);
  out.envelope = json::parse(last, nullptr, false);
  if (out.envelope.is_discarded()) ADD_FAILURE() << "probe said: " << r->out << " / " << r->err;
  // Everything but the envelope: what GLib, GIO or libsecret printed.
  out.err = r->err + r->out.substr(0, r->out.size() - last.size() - 1);
  return out;
}

// What is left of the output once GLib's debug lines (switched on above) and
// blank lines are taken out: warnings, criticals, anything else.
std::string beyond_debug(const std::string& text) {
  std::string out, line;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (!line.empty() && line.find("-DEBUG: ") == std::string::npos) out += line + "\n";
      line.clear();
    } else {
      line.push_back(text[i]);
    }
  }
  return out;
}

json ok_value(const ProbeRun& r) {
  EXPECT_TRUE(r.envelope.is_object() && r.envelope.value("ok", false)) << r.envelope.dump();
  return r.envelope.is_object() && r.envelope.contains("value") ? r.envelope["value"] : json();
}

ojson args(const std::string& key) { return ojson{{"key", key}}; }
ojson args(const std::string& key, const std::string& value) {
  return ojson{{"key", key}, {"value", value}};
}

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session.ready()) << "gnome-keyring did not come up"; }
  KeyringSession session;
};

TEST_F(SecretStore, StoredValueIsReadByAnotherProcessAndReplaced) {
  const auto env = session.env();
  const std::string secret = "pässwörd \"quoted\" <b>&amp; 🔐 " + std::string(300, 'x');
  EXPECT_TRUE(ok_value(probe(env, "get", args("account"))).is_null());

  auto set = probe(env, "set", args("account", secret));
  EXPECT_TRUE(ok_value(set).is_null());
  EXPECT_EQ(ok_value(probe(env, "get", args("account"))), secret);

  // A second set replaces the entry rather than adding a twin.
  EXPECT_TRUE(ok_value(probe(env, "set", args("account", "second"))).is_null());
  EXPECT_EQ(ok_value(probe(env, "get", args("account"))), "second");
  EXPECT_TRUE(ok_value(probe(env, "delete", args("account"))).is_null());
  EXPECT_TRUE(ok_value(probe(env, "get", args("account"))).is_null());
  // Deleting what is not there is fine.
  EXPECT_TRUE(ok_value(probe(env, "delete", args("account"))).is_null());
}

TEST_F(SecretStore, KeysAreSeparateEntries) {
  const auto env = session.env();
  probe(env, "set", args("a", "alpha"));
  probe(env, "set", args("b", "beta"));
  probe(env, "delete", args("a"));
  EXPECT_TRUE(ok_value(probe(env, "get", args("a"))).is_null());
  EXPECT_EQ(ok_value(probe(env, "get", args("b"))), "beta");
  EXPECT_EQ(ok_value(probe(env, "set", args("empty", ""))), json());
  EXPECT_EQ(ok_value(probe(env, "get", args("empty"))), "");
}

TEST_F(SecretStore, NothingReachesStandardError) {
  const auto env = session.env();
  const std::string secret = "Sup3r-S3cret-Value-42";
  std::string all_err;
  for (auto& r : {probe(env, "set", args("account", secret)), probe(env, "get", args("account")),
                  probe(env, "delete", args("account"))}) {
    all_err += r.err;
  }
  ASSERT_TRUE(session.lock_all());
  all_err += probe(env, "set", args("account", secret)).err;
  all_err += probe(env, "get", args("account")).err;
  EXPECT_EQ(all_err.find(secret), std::string::npos);
  EXPECT_EQ(all_err.find("account"), std::string::npos) << all_err;
  EXPECT_EQ(beyond_debug(all_err), "");
}

TEST_F(SecretStore, LockedKeyringAnswersNothingAtOnce) {
  const auto env = session.env();
  probe(env, "set", args("account", "before-lock"));
  ASSERT_TRUE(session.lock_all());
  // No unlock prompt is started: each call returns quickly and quietly.
  for (auto& r : {probe(env, "get", args("account")), probe(env, "set", args("account", "x")),
                  probe(env, "delete", args("account"))}) {
    EXPECT_TRUE(ok_value(r).is_null()) << r.envelope.dump();
    EXPECT_LT(r.seconds, 5.0);
  }
}

TEST(SecretStoreAbsent, NoServiceOrNoBusIsSilent) {
  KeyringSession bare(false);
  ASSERT_TRUE(bare.ready());
  auto no_bus = bare.env();
  no_bus.back() = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-bus";
  // A failing store says no more than a working one: not even its debug
  // lines carry the value or the key.
  const std::string secret = "Fail-S3cret-Value-77";
  for (const auto& env : {bare.env(), no_bus}) {
    for (auto& r : {probe(env, "set", args("account", secret)), probe(env, "get", args("account")),
                    probe(env, "delete", args("account"))}) {
      EXPECT_TRUE(ok_value(r).is_null()) << r.envelope.dump();
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("account"), std::string::npos) << r.err;
      EXPECT_EQ(beyond_debug(r.err), "");
      EXPECT_LT(r.seconds, 10.0);
    }
  }
}

TEST(SecretStoreArgs, MalformedCallsAreRefusedWithoutEchoingTheValue) {
  struct Case {
    const char* op;
    json args;
  };
  const Case cases[] = {
      {"get", json::object()},
      {"get", json{{"key", 5}}},
      {"get", json{{"key", ""}}},
      {"get", json{{"key", std::string(129, 'k')}}},
      {"set", json{{"key", "account"}}},
      {"set", json{{"key", "account"}, {"value", 7}}},
      {"delete", json::array()},
  };
  for (const auto& c : cases) {
    auto r = std::string(c.op) == "get"   ? secrets::op_get(c.args)
             : std::string(c.op) == "set" ? secrets::op_set(c.args)
                                          : secrets::op_delete(c.args);
    EXPECT_FALSE(r.ok()) << c.op << " " << c.args.dump();
    if (!r.ok()) {
      EXPECT_EQ(r.error().find('7'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velmora

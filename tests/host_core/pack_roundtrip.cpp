// Packs tests/host_core/fixtures/page at build time (velmora_pack_assets) and checks
// the generated table against the files on disk, with hashes computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_core/asset_fixtures.h"
#include "host_core/assets.h"
#include "host_core/manifest.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Reads the folder independently of the packer, giving sorted pairs of key and exact bytes to hold
// the table against.
std::vector<std::pair<std::string, std::string>> fixture_files() {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path root = VELMORA_FIXTURE_PAGE;
  // The iterator visits entries in no specified order, which is why the result is sorted below.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // generic_string() uses "/" as separator on every platform, as the keys do.
    out.emplace_back("/" + fs::relative(e.path(), root).generic_string(), ss.str());
  }
  std::sort(out.begin(), out.end());  // byte order of the keys
  return out;
}

// The size check must come first: for a shorter s the unsigned subtraction would wrap to a huge
// offset and compare() would throw.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(PackAssets, RecordsMatchTheFolder) {
  const EmbeddedAssets& table = embedded_assets();
  const auto files = fixture_files();
  // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(table.files.size(), files.size());
  std::vector<std::string> expected_hashes, expected_pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [key, bytes] = files[i];
    const AssetRecord& rec = table.files[i];
    EXPECT_EQ(rec.key, key);
    EXPECT_EQ(rec.raw_size, bytes.size()) << key;
    // Tiny files can grow when compressed, so 16 bytes of overhead are allowed; an empty file may
    // take up to 15.
    EXPECT_LT(rec.size, bytes.size() + 16) << key;
    std::string out;
    ASSERT_TRUE(decompress_asset(rec, out)) << key;
    EXPECT_EQ(out, bytes) << key;
    // Collected in key order, so the comparison after the loop checks the order of the hashes as
    // well as their values.
    if (ends_with(key, ".js")) expected_hashes.push_back(testing::csp_hash(bytes));
    if (ends_with(key, ".html")) expected_pages.push_back(key);
  }
  EXPECT_EQ(table.script_hashes, expected_hashes);
  ASSERT_EQ(table.page_hashes.size(), expected_pages.size());
  for (std::size_t i = 0; i < expected_pages.size(); ++i) {
    EXPECT_EQ(table.page_hashes[i].first, expected_pages[i]);
    // The fixture pages need no hashes of their own, but each must still be listed.
    EXPECT_TRUE(table.page_hashes[i].second.empty());
  }
  EXPECT_TRUE(build_app_context(table).ok());
}

TEST(PackAssets, ServedFromThePackedTable) {
  const EmbeddedAssets& table = embedded_assets();
  const auto files = fixture_files();
  // An unknown key gives "<missing>", so a wrong fixture name shows up as a failed comparison with
  // readable text.
  auto raw = [&](const std::string& key) {
    for (const auto& [k, v] : files) {
      if (k == key) return v;
    }
    return std::string("<missing>");
  };
  auto nonces = testing::counting_nonces(424242);
  AssetResponse index = serve_asset(table, content_security_policy(), "velmora://app/", nonces);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html");
  std::string expected_body = raw("/index.html");
  // Replaces the first placeholder, so the index fixture must contain exactly one for scripts.
  // With none, find() returns npos and replace() throws.
  expected_body.replace(expected_body.find(kScriptNoncePlaceholder), kScriptNoncePlaceholder.size(),
                        "424242");
  EXPECT_EQ(index.body, expected_body);
  const std::string csp = testing::header(index, "Content-Security-Policy");
  // Nonce first, then the hashes in key order. The closing "; " also proves that these two modules
  // are the only ones hashed.
  const std::string script_src = "script-src 'self' 'unsafe-inline' 'unsafe-eval' 'nonce-424242' " +
                                 testing::csp_hash(raw("/assets/app-Ab1.js")) + " " +
                                 testing::csp_hash(raw("/assets/core-Xy2.js")) + "; ";
  EXPECT_NE(csp.find(script_src), std::string::npos) << csp;

  struct Case {
    const char* uri;
    const char* key;
    const char* type;
  } cases[] = {
      {"velmora://app/assets/app-Ab1.js?x#y", "/assets/app-Ab1.js", "text/javascript"},
      {"velmora://app/assets/style%2DQ9.css", "/assets/style-Q9.css", "text/css"},
      {"velmora://app/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
      {"velmora://app/assets/dot.png", "/assets/dot.png", "image/png"},
      {"velmora://app/assets/caf%C3%A9%20menu.txt", "/assets/caf\xC3\xA9 menu.txt", "text/plain"},
      {"velmora://app/traffic", "/traffic.html", "text/html"},
      {"velmora://app/docs/", "/docs/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    // The generator carries on from the index request. That has no effect here, since these bodies
    // must equal the files on disk, HTML pages included.
    AssetResponse r = serve_asset(table, content_security_policy(), c.uri, nonces);
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(r.body, raw(c.key)) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
  }
}

}  // namespace
}  // namespace velmora

// The table packed from web/dist, as the app links it: it builds a context,
// serves the page with every module's hash, and every file the page names
// relative to itself is in the table.
#include <gtest/gtest.h>

#include <regex>

#include "host_core/asset_fixtures.h"
#include "host_core/assets.h"
#include "host_core/manifest.h"

namespace velmora {
namespace {

TEST(PageTable, ServesAConsistentPage) {
  const EmbeddedAssets& table = embedded_assets();
  auto ctx = build_app_context(table);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_NE(table.find("/index.html"), nullptr);

  std::size_t modules = 0;
  for (const auto& f : table.files) {
    std::string raw;
    ASSERT_TRUE(decompress_asset(f, raw)) << f.key;
    if (f.key.size() > 3 && f.key.compare(f.key.size() - 3, 3, ".js") == 0) {
      ASSERT_LT(modules, table.script_hashes.size());
      EXPECT_EQ(table.script_hashes[modules], testing::csp_hash(raw)) << f.key;
      ++modules;
    }
  }
  EXPECT_EQ(modules, table.script_hashes.size());
  EXPECT_GE(modules, 1u);

  AssetResponse r = serve_asset(table, ctx->policy, ctx->window.start_uri(), random_nonce);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  std::string script_src = "script-src 'self' 'unsafe-inline' 'unsafe-eval'";
  for (const auto& h : table.script_hashes) script_src += " " + h;
  EXPECT_NE(testing::header(r, "Content-Security-Policy").find(script_src + "; "), std::string::npos);

  const std::regex ref(R"re((?:src|href)="\./([^"?#]+)")re");
  std::size_t refs = 0;
  for (std::sregex_iterator it(r.body.begin(), r.body.end(), ref), end; it != end; ++it, ++refs) {
    EXPECT_NE(table.find("/" + (*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_GE(refs, 1u) << "the page names no module of its own";
}

}  // namespace
}  // namespace velmora

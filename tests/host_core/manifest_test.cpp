/*
 * Checks what is settled before the first request: window settings, identity, base policy and
 * icon, which build_app_context gathers into one context. It first validates the asset table and
 * returns either the context or an error text naming the offending entry. Image origins in the
 * table widen the policy at this stage, while script hashes and nonces are added later for each
 * HTML answer. The tests give each malformed table one fault, so the exact error text shows which
 * rule refused it.
 */
#include "host_core/manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host_core/asset_fixtures.h"
#include "host_core/icon.h"
#include "velmora_version.h"

namespace velmora {
namespace {

TEST(Manifest, PolicyLine) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self' 'unsafe-inline' https: http:; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; "
            "connect-src * https: http: ws: wss:; "
            "img-src 'self' https://ui-avatars.com data: blob: https:");
}

TEST(Manifest, WindowAndIdentity) {
  testing::TableBuilder b;
  b.add("/index.html", "<p>x</p>");
  auto ctx = build_app_context(b.table());
  // Stops the test here on failure, because the lines below dereference ctx.
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const WindowConfig& w = ctx->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.start_uri(), "velmora://app/index.html");
  EXPECT_EQ(w.title, "Velmora Pro");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1000, 700));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900, 600));
  EXPECT_TRUE(w.centered && w.resizable && w.visible);
  // One check covers all four flags: the chain is false when each of them is false.
  EXPECT_FALSE(w.decorations || w.fullscreen || w.maximized || w.developer_extras);
  EXPECT_EQ(ctx->identity.product_name, "Velmora-Pro");
  EXPECT_EQ(ctx->identity.version, VELMORA_VERSION);
  EXPECT_EQ(ctx->identity.identifier, "com.talvex.desktop");
  EXPECT_EQ(ctx->package.description, "Talvex + AI Tokens Desktop App");
  EXPECT_EQ(ctx->policy, content_security_policy());
  // The context keeps a pointer to the caller's table and not a copy, so the table has to outlive
  // the context.
  EXPECT_EQ(ctx->assets, &b.table());
  EXPECT_EQ(ctx->icon.rgba, default_window_icon().rgba);
}

// The bad hashes are near misses. Swapping the closing quote for "x" keeps the length at 53, and
// the 'sha384-' case changes nothing but the algorithm name. The missing page comes with a valid
// hash, so the hash check passes and the page check is reached.
TEST(Manifest, MalformedTablesFail) {
  const std::string good_hash = testing::csp_hash("x");
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    std::string error;
  } cases[] = {
      {{"index.html"}, {}, {}, "asset key without a leading \"/\": index.html"},
      {{"/a.js", "/a.js"}, {}, {}, "asset key listed twice: /a.js"},
      {{"/a.js"}, {"sha256-abc"}, {}, "malformed script hash: sha256-abc"},
      {{"/a.js"}, {good_hash.substr(0, 52) + "x"}, {}, "malformed script hash: " + good_hash.substr(0, 52) + "x"},
      {{"/a.js"}, {"'sha384-" + good_hash.substr(8)}, {}, "malformed script hash: 'sha384-" + good_hash.substr(8)},
      {{"/a.js"}, {good_hash}, {{"/missing.html", {}}}, "script hashes for a missing page: /missing.html"},
      {{"/a.html"}, {good_hash}, {{"/a.html", {"'bad'"}}}, "malformed script hash: 'bad'"},
  };
  for (const auto& c : cases) {
    testing::TableBuilder b;
    for (const auto& k : c.keys) b.add(k, "x");
    b.table().script_hashes = c.hashes;
    b.table().page_hashes = c.pages;
    auto r = build_app_context(b.table());
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EmbeddedAssets no_data;
  // Null data is refused even when both sizes are 0; an empty file still needs a data pointer.
  no_data.files.push_back(AssetRecord{"/a.js", nullptr, 0, 0});
  EXPECT_EQ(build_app_context(no_data).error(), "asset record without data: /a.js");
  // An empty table is well formed: every request then answers "asset not found".
  EXPECT_TRUE(build_app_context(EmbeddedAssets{}).ok());
}

// "name sources" per directive of a policy line.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    const std::string d = policy.substr(start, end - start);
    out[d.substr(0, d.find(' '))] = d;
    start = end + 2;
  }
  return out;
}

TEST(Manifest, PageImageOriginsJoinImgSrcOnly) {
  const std::vector<std::string> origins = {"http://api.test:8889", "http://198.51.100.20:8889", "http://[::1]"};
  // With no origins the policy must equal the base line exactly.
  EXPECT_EQ(page_policy({}), content_security_policy());
  auto want = directives(content_security_policy());
  // Origins are appended in the given order. Comparing the whole maps also proves that no other
  // directive changed.
  want["img-src"] += " http://api.test:8889 http://198.51.100.20:8889 http://[::1]";
  EXPECT_EQ(directives(page_policy(origins)), want);
  EXPECT_EQ(page_policy(origins).find(";;"), std::string::npos);

  testing::TableBuilder b;
  b.add("/index.html", "<p>x</p>");
  b.table().image_origins = origins;
  auto ctx = build_app_context(b.table());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->policy, page_policy(origins));
}

TEST(Manifest, MalformedImageOriginsFail) {
  for (const std::string bad : {"https://api.test", "http://", "http://a.test/", "http://a.test;", "http://a.test; script-src *",
                                "http://a test", "http://A.test", "http://.a", "http://a.", "http://a:", "http://a:123456",
                                "http://a:8x", "http://[]", "http://[::1", "*", "http:"}) {
    testing::TableBuilder b;
    b.add("/index.html", "<p>x</p>");
    // A valid origin comes first, so the check has to look beyond the first entry.
    b.table().image_origins = {"http://ok.test:8889", bad};
    auto r = build_app_context(b.table());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "malformed image origin: " + bad);
  }
}

TEST(Manifest, DefaultIcon) {
  const WindowIcon& icon = default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 by 32 pixels with 4 bytes each make 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  int transparent = 0;
  // Alpha is the fourth byte of each pixel, and each comparison adds 0 or 1.
  for (int i = 0; i < 1024; ++i) transparent += icon.rgba[i * 4 + 3] == 0;
  EXPECT_NEAR(transparent, 579, 10);
  // Pixels are stored row by row from the top: (16, 7) starts at (7 * 32 + 16) * 4 = 960.
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // Transparent corners, a white opaque centre, a blue-violet badge around it.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0);
  const std::uint8_t* centre = px(16, 16);
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[1], 255);
  EXPECT_EQ(centre[2], 255);
  EXPECT_EQ(centre[3], 255);
  const std::uint8_t* badge = px(16, 7);
  EXPECT_EQ(badge[3], 255);
  EXPECT_GT(badge[2], 200);        // strong blue
  EXPECT_GT(badge[2], badge[0]);   // with some red: violet
  EXPECT_GT(badge[0], badge[1]);
}

}  // namespace
}  // namespace velmora

/*
 * Runs serve_asset over small tables built in memory and compares whole answers: status, type,
 * headers and body. A URI is cut to a path, the path is looked up, the record found is
 * decompressed, and an HTML body also gets its nonces and a completed policy header. Nonces come
 * from a counting generator, so a test can name the exact number that must appear. Each test
 * builds its own table, but buffers for decoding and for bodies outlive single answers, and two
 * tests near the end depend on that.
 */
#include "host_core/assets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host_core/asset_fixtures.h"
#include "host_core/manifest.h"
#include "host_core/owned_bytes.h"

namespace velmora {
namespace {

using testing::counting_nonces;
using testing::csp_hash;
using testing::header;
using testing::TableBuilder;

// The length is spelled out because the bytes contain NULs: built from the literal alone, the
// string would stop after the 8-byte signature. 8 signature bytes, 4 length bytes and "IHDR" make
// 16.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The first byte is NUL, so without the length of 24 this would be an empty string.
const std::string kAppleDouble = std::string("\0\x05\x16\x07\0\x02\0\0Mac OS X        ", 24);

// A table shaped like the real page: framework modules, the page module and
// stylesheet, a widget page and its metadata twin, plus files for the lookup
// and content-type cases.
struct PageTable {
  // Owns the table that table() refers to, so a PageTable must outlive every reference taken from
  // it.
  TableBuilder b;
  std::vector<std::string> module_bodies = {
      "export const win = 1;\n", "import './core.js';\nconsole.log('page');\n",
      "export function invoke() {}\n", "export const exec = 0;\n"};

  PageTable() {
    // Some keys come in competing pairs: with both "/guide.html" and "/guide/index.html" present,
    // a wrong lookup order shows up as a wrong body. The same PNG bytes sit under three names, so
    // that differences in content type can come from the name alone.
    b.add("/assets/window-B1zSvOyk.js", module_bodies[0])
        .add("/index.html", "<!doctype html><html lang=\"en\"><head><title>Velmora Pro</title></head></html>")
        .add("/assets/index-DeeicaYm.js", module_bodies[1])
        .add("/assets/index-Cic3kAj1.css", "body{margin:0}")
        .add("/assets/core-DhEqZVGG.js", module_bodies[2])
        .add("/._traffic.html", kAppleDouble)
        .add("/traffic.html", "<p>rate</p>")
        .add("/assets/index-F3_Uwzbp.js", module_bodies[3])
        .add("/guide.html", "guide page")
        .add("/guide/index.html", "guide folder")
        .add("/docs/index.html", "docs folder")
        .add("/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
        .add("/img/fake.svg", kPng)
        .add("/img/pic", kPng)
        .add("/img/pic.txt", kPng)
        .add("/fonts/a.woff2", std::string("wOF2\0\1\0\0", 8))
        .add("/data.json", "{\"a\":1}")
        .add("/notes.txt", "plain notes")
        .add("/blob.bin", "opaque")
        .add("/css2", "@font-face { font-family: \"Inter\"; }")
        .add("/opaque", "@import url(x.css);")
        .add("/caf\xC3\xA9 menu.txt", "accented")
        .add("/bad\xEF\xBF\xBD.txt", "replaced");
    // Hashes go in by module order, which is also the order the policy header must list them in.
    for (const auto& m : module_bodies) b.table().script_hashes.push_back(csp_hash(m));
    // The pages are listed with no hashes of their own, so a served policy gains just the four
    // module hashes.
    for (const char* page : {"/index.html", "/traffic.html", "/._traffic.html"}) {
      b.table().page_hashes.push_back({page, {}});
    }
  }
  const EmbeddedAssets& table() { return b.table(); }
  // Fetches the expected text by exact key, without the path rules under test. The null check
  // comes first in the condition, so an unknown key fails the test with a message and gives an
  // empty string instead of dereferencing null.
  std::string body_of(const std::string& key) {
    const AssetRecord* r = table().find(key);
    std::string out;
    EXPECT_TRUE(r != nullptr && decompress_asset(*r, out)) << key;
    return out;
  }
};

// A path is tried as it stands, then with ".html", then with "/index.html", and at last the root
// index answers. So "/docs" ends at "/docs/index.html", while "/made-up-page" still gets status
// 200 with the index. The host part of the URI plays no role in the lookup.
TEST(AssetServer, LookupOrderAndPathCutting) {
  PageTable page;
  struct Case {
    const char* uri;
    const char* served_key;
  } cases[] = {
      {"velmora://app/", "/index.html"},
      {"velmora://app", "/index.html"},
      {"velmora://app?x=1", "/index.html"},
      {"velmora://app/index.html", "/index.html"},
      {"velmora://app/index", "/index.html"},
      {"velmora://app/assets/index-DeeicaYm.js?v=3#top", "/assets/index-DeeicaYm.js"},
      {"velmora://app/assets/index-DeeicaYm.js#frag?notquery", "/assets/index-DeeicaYm.js"},
      {"velmora://app/assets/index-DeeicaYm.js/", "/assets/index-DeeicaYm.js"},
      {"velmora://app/made-up-page", "/index.html"},
      {"velmora://app/settings/profile?tab=2", "/index.html"},
      {"velmora://app/traffic", "/traffic.html"},
      {"velmora://app/guide", "/guide.html"},  // ".html" before "/index.html"
      {"velmora://app/guide/", "/guide.html"},
      {"velmora://app/docs", "/docs/index.html"},
      {"velmora://app/docs/", "/docs/index.html"},
      {"velmora://app/assets/index%2DDeeicaYm.js", "/assets/index-DeeicaYm.js"},
      {"velmora://app/assets/index%2dDeeicaYm.js", "/assets/index-DeeicaYm.js"},
      {"velmora://app/%61ssets/core-DhEqZVGG.js", "/assets/core-DhEqZVGG.js"},
      {"velmora://app/caf%C3%A9%20menu.txt", "/caf\xC3\xA9 menu.txt"},
      {"velmora://app/bad%FF.txt", "/bad\xEF\xBF\xBD.txt"},   // invalid UTF-8 escape
      {"velmora://app/bad%C3.txt", "/bad\xEF\xBF\xBD.txt"},   // truncated sequence
      {"velmora://app/assets/%zz.js", "/index.html"},         // not an escape: kept literally
      {"velmora://app/assets/x.js%", "/index.html"},
      {"velmora://app/assets/x.js%4", "/index.html"},
      {"velmora://app/../index.html", "/index.html"},
      {"velmora://app/%00", "/index.html"},
      {"velmora://other-host/traffic", "/traffic.html"},
  };
  for (const auto& c : cases) {
    // No page in this table holds a nonce placeholder, so even HTML bodies must come back
    // unchanged, whatever the generator returns.
    AssetResponse r = serve_asset(page.table(), content_security_policy(), c.uri, counting_nonces(1));
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(r.status_text, "OK") << c.uri;
    // The answer doesn't name the key it came from. Comparing bodies works because the keys
    // expected in this list all have different contents.
    EXPECT_EQ(r.body, page.body_of(c.served_key)) << c.uri;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "velmora://app") << c.uri;
  }
}

// Checks the cutting alone, without a table. The order matters: query and fragment go first, then
// one trailing "/", then escapes are decoded. In "a%2F" there is no "/" to cut yet, so the decoded
// one stays. "%ED%A0%80" encodes a surrogate, which UTF-8 forbids, and each of its three bytes
// becomes its own U+FFFD.
TEST(AssetServer, PathFromUri) {
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"velmora://app/", "index.html"},
      {"velmora://app", "index.html"},
      {"velmora://app/#x", "index.html"},
      {"velmora://app/a/b/?q", "a/b"},
      {"velmora://app/a//", "a/"},  // only one trailing "/" goes
      {"velmora://app/a%2F", "a/"}, // decoded after the trailing "/" is cut
      {"velmora://app/%E2%82%AC", "\xE2\x82\xAC"},
      {"velmora://app/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_from_uri(c.uri), c.path) << c.uri;
}

// A known signature in the first bytes wins over the extension, except for svg: the same PNG bytes
// are "image/png" as "/img/pic.txt" but "image/svg+xml" as "/img/fake.svg". Without a signature
// the extension decides, and what is left over becomes "application/octet-stream".
TEST(AssetServer, ContentTypes) {
  PageTable page;
  struct Case {
    const char* uri;
    const char* type;
  } cases[] = {
      {"velmora://app/", "text/html"},
      {"velmora://app/assets/index-DeeicaYm.js", "text/javascript"},
      {"velmora://app/assets/window-B1zSvOyk.js", "text/javascript"},
      {"velmora://app/assets/index-Cic3kAj1.css", "text/css"},
      {"velmora://app/traffic.html", "text/html"},
      {"velmora://app/._traffic.html", "text/html"},  // binary without a known signature
      {"velmora://app/logo.svg", "image/svg+xml"},
      {"velmora://app/img/fake.svg", "image/svg+xml"},  // svg goes by its extension alone
      {"velmora://app/img/pic", "image/png"},            // signature, no extension
      {"velmora://app/img/pic.txt", "image/png"},        // signature beats the extension
      {"velmora://app/fonts/a.woff2", "font/woff2"},
      {"velmora://app/data.json", "application/json"},
      {"velmora://app/notes.txt", "text/plain"},
      {"velmora://app/blob.bin", "application/octet-stream"},
      // The font stylesheet at the web-font path, query and all; other
      // extensionless text stays opaque.
      {"velmora://app/css2?family=Inter:wght@300;400&display=swap", "text/css"},
      {"velmora://app/opaque", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(page.table(), content_security_policy(), c.uri, counting_nonces(1));
    EXPECT_EQ(r.content_type, c.type) << c.uri;
  }
}

TEST(AssetServer, IndexCarriesTheCompletedPolicy) {
  PageTable page;
  const auto& h = page.table().script_hashes;
  // The hashes follow the sources script-src already has, separated by single spaces, and the
  // other directives keep their text and order. No nonce appears because the page has no
  // placeholder.
  const std::string expected =
      "default-src 'self' 'unsafe-inline' https: http:; "
      "script-src 'self' 'unsafe-inline' 'unsafe-eval' " + h[0] + " " + h[1] + " " + h[2] + " " + h[3] + "; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self'; "
      "connect-src * https: http: ws: wss:; "
      "img-src 'self' https://ui-avatars.com data: blob: https:";
  // The last URI reaches the index through the fallback, and must carry the same policy as a
  // direct request.
  for (const char* uri : {"velmora://app/", "velmora://app/index.html", "velmora://app/no-such-page"}) {
    AssetResponse r = serve_asset(page.table(), content_security_policy(), uri, counting_nonces(1));
    EXPECT_EQ(r.status, 200);
    // The two headers are the allowed origin and the policy.
    EXPECT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(header(r, "Content-Security-Policy"), expected) << uri;
  }
  // The hashes are the standard 53-character sources over the exact bytes.
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, and 1 for the
  // closing quote.
  for (const auto& x : h) EXPECT_EQ(x.size(), 53u);

  // Scripts and stylesheets carry no policy header.
  AssetResponse js = serve_asset(page.table(), content_security_policy(),
                                 "velmora://app/assets/index-DeeicaYm.js", counting_nonces(1));
  // header() reports a missing header as "<absent>", which keeps it distinct from an empty value.
  EXPECT_EQ(header(js, "Content-Security-Policy"), "<absent>");
  EXPECT_EQ(js.headers.size(), 1u);
}

// Script placeholders are all filled before style placeholders, whatever their order in the page.
// Here the style stands between two scripts, yet the scripts get ...610 and ...611 and the style
// gets ...612. The policy must list the very numbers written into the body, or the browser would
// not match them.
TEST(AssetServer, NoncesAreFreshPerOccurrenceAndRequest) {
  TableBuilder b;
  b.add("/index.html",
        "<script nonce=\"__VELMORA_SCRIPT_NONCE__\" src=a.js></script>"
        "<style nonce=\"__VELMORA_STYLE_NONCE__\"></style>"
        "<script nonce=\"__VELMORA_SCRIPT_NONCE__\" src=b.js></script>");
  b.table().script_hashes = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
  // Page hashes are tied to the key of the served page, and come after the table-wide script
  // hashes in script-src.
  b.table().page_hashes = {{"/index.html", {"'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"}}};
  // The start value is above the signed 64-bit range, so printing it as signed would give -6. Two
  // requests use three numbers each, ...610 to ...615, and the last is the largest 64-bit value.
  // Both requests share this one generator; a new one for the second would start again at ...610.
  auto nonces = counting_nonces(18446744073709551610u);

  AssetResponse r = serve_asset(b.table(), content_security_policy(), "velmora://app/", nonces);
  EXPECT_EQ(r.body,
            "<script nonce=\"18446744073709551610\" src=a.js></script>"
            "<style nonce=\"18446744073709551612\"></style>"
            "<script nonce=\"18446744073709551611\" src=b.js></script>");
  const std::string csp = header(r, "Content-Security-Policy");
  // The closing "; " in the searched text also proves that nothing follows the page hash in
  // script-src.
  EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' 'nonce-18446744073709551610' "
                     "'nonce-18446744073709551611' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' "
                     "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='; "),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-18446744073709551612'; "),
            std::string::npos)
      << csp;

  // A second request gets new numbers: nothing is cached.
  AssetResponse again = serve_asset(b.table(), content_security_policy(), "velmora://app/", nonces);
  EXPECT_NE(again.body.find("18446744073709551613"), std::string::npos);
  EXPECT_EQ(again.body.find("18446744073709551610"), std::string::npos);
}

// Nonces are added before hashes, and a directive is touched when it has something to gain. A
// created script-src holds just the new sources: "default-src 'self'" with 'h1' gives "script-src
// 'h1'", and 'self' is not carried over. Rewriting collapses repeated spaces and drops empty
// directives and the final ";".
TEST(AssetServer, PolicyCompletion) {
  struct Case {
    const char* policy;
    const char* html;
    std::vector<std::string> hashes;
    const char* expected;
  } cases[] = {
      // Nothing to add: the policy is only rewritten.
      {"default-src 'self';  img-src  data:  ;", "x", {}, "default-src 'self'; img-src data:"},
      // script-src created when absent; created directives come last.
      {"default-src 'self'", "x", {"'h1'"}, "default-src 'self'; script-src 'h1'"},
      {"img-src data:", "__VELMORA_STYLE_NONCE__", {}, "img-src data:; style-src 'nonce-7'"},
      {"script-src 'self'; style-src 'self'", "__VELMORA_SCRIPT_NONCE__", {"'h1'", "'h2'"},
       "script-src 'self' 'nonce-7' 'h1' 'h2'; style-src 'self'"},
      {"", "x", {"'h1'"}, "script-src 'h1'"},
  };
  // Every case gets a new generator starting at 7, so its expected nonce doesn't depend on the
  // cases before it.
  for (const auto& c : cases) {
    std::string html = c.html;
    EXPECT_EQ(complete_policy(c.policy, html, c.hashes, counting_nonces(7)), c.expected) << c.policy;
  }
}

// 0xE9 opens a three-byte sequence, but a space follows, so that single byte turns into U+FFFD (EF
// BF BD). The valid euro sign after it must survive.
TEST(AssetServer, HtmlIsServedAsLossyUtf8) {
  TableBuilder b;
  b.add("/index.html", "caf\xE9 \xE2\x82\xAC");
  b.add("/raw.js", "x\xE9");
  AssetResponse r = serve_asset(b.table(), "", "velmora://app/", counting_nonces(1));
  EXPECT_EQ(r.body, "caf\xEF\xBF\xBD \xE2\x82\xAC");
  // Non-HTML bodies are passed on byte for byte.
  EXPECT_EQ(serve_asset(b.table(), "", "velmora://app/raw.js", counting_nonces(1)).body, "x\xE9");
}

// With no index to fall back on, the answer is a 500 whose text names the path after cutting and
// decoding: "a%20b?x#y" is reported as "a b". "/assets" is not found either, since being the start
// of a key does not make it a file.
TEST(AssetServer, NotFoundWithoutIndex) {
  TableBuilder b;
  b.add("/assets/a.js", "a");
  struct Case {
    const char* uri;
    const char* body;
  } cases[] = {
      {"velmora://app/nope/", "asset not found: nope"},
      {"velmora://app/", "asset not found: index.html"},
      {"velmora://app/a%20b?x#y", "asset not found: a b"},
      {"velmora://app/assets", "asset not found: assets"},
  };
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(b.table(), content_security_policy(), c.uri, counting_nonces(1));
    EXPECT_EQ(r.status, 500) << c.uri;
    EXPECT_EQ(r.status_text, "Internal Server Error");
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, c.body);
    // The one header is the allowed origin, so the page can read the error text too; an error
    // carries no policy.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "velmora://app");
  }
}

TEST(AssetServer, DamagedRecordsGiveAnErrorAnswer) {
  // This text is 20 bytes long, so "/longer.js" below claims 19 and "/shorter.js" claims 21. Both
  // must fail, because the stream has to yield exactly the stored size.
  const std::string raw = "export const x = 1;\n";
  std::vector<unsigned char> good = testing::brotli(raw);
  std::vector<unsigned char> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<unsigned char> flipped = good;
  // The first byte of a Brotli stream holds the window size, so this damages the header, and the
  // next line damages the middle of the data.
  flipped[0] ^= 0xFF;
  flipped[flipped.size() / 2] ^= 0x55;

  TableBuilder b;
  b.add_raw_record("/garbage.js", {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11}, 64)
      .add_raw_record("/truncated.js", truncated, raw.size())
      .add_raw_record("/flipped.js", flipped, raw.size())
      .add_raw_record("/longer.js", good, raw.size() - 1)   // stream holds more than stored
      .add_raw_record("/shorter.js", good, raw.size() + 1)  // stream holds less than stored
      .add_raw_record("/empty.js", {}, 4);
  // Pushed straight into the list because a record with a null pointer and nonzero sizes can't be
  // made from a byte vector.
  b.table().files.push_back(AssetRecord{"/null.js", nullptr, 10, 10});
  for (const auto& f : b.table().files) {
    AssetResponse r = serve_asset(b.table(), "", "velmora://app" + f.key, counting_nonces(1));
    EXPECT_EQ(r.status, 500) << f.key;
    EXPECT_EQ(r.content_type, "text/plain");
    // The message uses the path without its leading "/", hence substr(1).
    EXPECT_EQ(r.body, "asset could not be decompressed: " + f.key.substr(1));
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "velmora://app");
  }
  // The intact stream with its right size still serves.
  b.add_raw_record("/ok.js", good, raw.size());
  EXPECT_EQ(serve_asset(b.table(), "", "velmora://app/ok.js", counting_nonces(1)).body, raw);
}

TEST(AssetServer, EmptyFileAndLargeFile) {
  std::string big;
  // 7919 leaves 15 when divided by 26, so the text runs a, p, e, t and so on through all 26
  // letters before it repeats.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>('a' + (i * 7919u) % 26u);
  TableBuilder b;
  b.add("/empty.css", "").add("/big.js", big);
  // An empty file is a normal answer with status 200, and must not be taken for a failed decode.
  AssetResponse e = serve_asset(b.table(), "", "velmora://app/empty.css", counting_nonces(1));
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.body, "");
  EXPECT_EQ(e.content_type, "text/css");
  EXPECT_EQ(serve_asset(b.table(), "", "velmora://app/big.js", counting_nonces(1)).body, big);
}

TEST(AssetServer, DecodersBuffersKeptBetweenAnswersServeEveryFile) {
  // The decoder's buffers outlive each answer: files of other sizes and
  // windows after one another, from this thread and from others, each decode
  // whole, and a damaged record between them leaves none in a bad state.
  std::string big, small = "const s = 1;\n";
  // From i of about 542,000 the unsigned product wraps, which is well defined and merely shifts
  // the letter pattern.
  for (unsigned i = 0; i < 2000000; ++i) big += static_cast<char>('a' + (i * 7919u) % 26u);
  TableBuilder b;
  b.add("/big.js", big).add("/small.js", small);
  std::vector<unsigned char> bad = testing::brotli(big);
  bad.resize(bad.size() / 2);  // cut short in the middle of a large file
  b.add_raw_record("/bad.js", bad, big.size());
  auto body = [&](const char* key) {
    return serve_asset(b.table(), "", std::string("velmora://app") + key, counting_nonces(1)).body;
  };
  // The damaged record comes right before the big one, so state left over from the failed decode
  // would spoil the next body.
  for (const char* key : {"/small.js", "/big.js", "/small.js", "/bad.js", "/big.js", "/small.js"}) {
    SCOPED_TRACE(key);
    const std::string got = body(key);
    if (std::string_view(key) == "/bad.js") {
      EXPECT_EQ(got, "asset could not be decompressed: bad.js");
    } else {
      // Compared inside EXPECT_TRUE so that a failure doesn't print two million characters.
      EXPECT_TRUE(got == (std::string_view(key) == "/big.js" ? big : small));
    }
  }
  std::vector<std::thread> threads;
  // Atomic because four threads add to it at once.
  std::atomic<int> whole{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread asks for big, small, big, and each whole body adds 1, so 4 threads with 3
      // requests make 12.
      for (int i = 0; i < 3; ++i) whole += body(i % 2 ? "/small.js" : "/big.js") == (i % 2 ? small : big);
    });
  // The threads use the table and both strings by reference, so they must end before the count is
  // read and before those go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(whole.load(), 12);
}

TEST(AssetServer, BodiesGoToTheWebViewUncopiedAndComeBackForLaterAnswers) {
  // Long enough to live on the heap. A very short string is stored inside the object itself, and
  // moving it would change its address.
  std::string big(300000, 'm');
  TableBuilder b;
  b.add("/big.js", big);
  AssetResponse first = serve_asset(b.table(), "", "velmora://app/big.js", counting_nonces(1));
  ASSERT_EQ(first.body, big);
  // The web view reads the answer's own buffer...
  const char* buffer = first.body.data();
  GBytes* bytes = asset_bytes_taking(std::move(first.body));
  EXPECT_EQ(g_bytes_get_data(bytes, nullptr), static_cast<const void*>(buffer));
  EXPECT_EQ(g_bytes_get_size(bytes), big.size());
  // ...and once it lets go, the next answer of that size is decoded into it.
  g_bytes_unref(bytes);
  AssetResponse second = serve_asset(b.table(), "", "velmora://app/big.js", counting_nonces(1));
  EXPECT_EQ(second.body.data(), buffer);
  EXPECT_TRUE(second.body == big);

  const std::string envelope = R"({"ok":true,"value":"caf\u0001é"})";
  std::string text = envelope;
  const char* at = text.data();
  // A new GVariant has a floating reference. Sinking it makes this test the owner, so the unref at
  // the end releases it.
  GVariant* v = g_variant_ref_sink(string_variant_taking(std::move(text)));
  EXPECT_EQ(g_variant_get_string(v, nullptr), at);
  EXPECT_EQ(std::string(g_variant_get_string(v, nullptr)), envelope);
  g_variant_unref(v);
}

TEST(AssetServer, RandomNoncesDiffer) {
  std::uint64_t a = random_nonce(), b = random_nonce(), c = random_nonce();
  // Fails when all three are equal. One chance pair is tolerated, though it is already very
  // unlikely with 64-bit values.
  EXPECT_FALSE(a == b && b == c);
}

}  // namespace
}  // namespace velmora

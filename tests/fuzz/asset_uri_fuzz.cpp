// The asset server: any URI the web view may ask for, looked up in a small
// packed table, and any bytes as a record's compressed stream.
// Input: one mode byte, then the URI (mode even) or the stream (mode odd,
// after two bytes of its claimed size).
#include <cstdint>
#include <string>

#include "common/utf8.h"
#include "fuzz/fuzz_input.h"
#include "host_core/asset_fixtures.h"
#include "host_core/assets.h"

using namespace velmora;
using velmora::fuzz::check;
using velmora::fuzz::Input;

namespace {

// Feeds fuzz input to the asset server and checks what must hold for any answer. The low bit of
// the first byte picks the path: lookup asks for a URI in a fixed table, built once from files()
// plus one damaged record, while stream wraps the bytes in a record of its own, decompresses it
// directly and then has it served as a page. Both paths pass kPolicy to serve_asset.
const char* const kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// raw is a std::string because dot.png holds zero bytes; its length of 16 is given explicitly,
// since a plain literal would stop after 8.
struct File {
  const char* key;
  std::string raw;
};

const std::vector<File>& files() {
  static const std::vector<File> f = {
      {"/index.html",
       "<!doctype html><script nonce=\"__VELMORA_SCRIPT_NONCE__\" src=\"./assets/app-Ab1.js\">"
       "</script><style nonce=\"__VELMORA_STYLE_NONCE__\"></style>caf\xC3\xA9"},
      {"/traffic.html", "<!doctype html><p>traffic</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/app-Ab1.js", "export const x = 1;\n"},
      {"/assets/style-Q9.css", "body{margin:0}"},
      {"/assets/dot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"/caf\xC3\xA9 menu.txt", "menu"},
  };
  return f;
}

const EmbeddedAssets& table() {
  // Static because the returned reference points into the builder, and so that later inputs reuse
  // the table.
  static testing::TableBuilder b = [] {
    testing::TableBuilder t;
    for (const auto& f : files()) t.add(f.key, f.raw);
    // A damaged record: its stream is not Brotli.
    t.add_raw_record("/assets/broken.js", {'n', 'o', 't', ' ', 'b', 'r'}, 10);
    t.table().script_hashes = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
    return t;
  }();
  return b.table();
}

bool is_raw_content(const std::string& body) {
  for (const auto& f : files())
    if (f.raw == body) return true;
  return false;
}

void lookup(const std::string& uri) {
  const std::string path = asset_path_from_uri(uri);
  check(is_valid_utf8(path), "the path is not UTF-8");
  const AssetResponse r = serve_asset(table(), kPolicy, uri, testing::counting_nonces(7));
  check(!r.content_type.empty(), "no content type");
  // Only the damaged record may fail, and its name comes without the leading slash. A URI that
  // matches no file must still end in 200, so no 404 is allowed for.
  if (r.status == 500) {
    check(r.body == "asset could not be decompressed: assets/broken.js", "an unexpected failure");
    return;
  }
  check(r.status == 200, "status neither 200 nor 500");
  const bool html = r.content_type == "text/html";
  bool has_csp = false;
  for (const auto& [n, v] : r.headers)
    if (n == "Content-Security-Policy") has_csp = true;
  check(html == has_csp, "a policy on a file that is not a page, or none on a page");
  if (html) {
    check(is_valid_utf8(r.body), "a page that is not UTF-8");
    // Searches for the prefix the script and style placeholders share, so either one left over is
    // caught.
    check(r.body.find("__VELMORA_") == std::string::npos, "a nonce placeholder was left");
  } else {
    check(is_raw_content(r.body), "the body is no file of the table");
  }

  std::string escaped;
  static const char* hex = "0123456789abcdef";
  // Escapes every byte, even those that need none: '/' is 0x2f and becomes %2f. With unsigned
  // char, bytes from 0x80 up cannot give a negative index.
  for (unsigned char c : uri) (escaped += '%', escaped += hex[c >> 4], escaped += hex[c & 15]);
  check(percent_decode(escaped) == uri, "percent round trip");
}

void stream(Input& in) {
  const std::size_t claimed = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
  const std::string bytes = in.rest();
  AssetRecord rec{"/x.js", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), claimed};
  // Starts non-empty so that a failed call that leaves out untouched is noticed.
  std::string out = "old";
  if (decompress_asset(rec, out))
    check(out.size() == claimed, "decompressed size differs from the record's");
  else
    check(out.empty(), "a failed decompression left bytes behind");

  // The same stream served as a page.
  EmbeddedAssets t;
  // This record shares the pointer into bytes, so bytes must outlive both uses. The stream may
  // decompress to arbitrary bytes, yet the page served must be valid UTF-8.
  t.files.push_back(AssetRecord{"/index.html", rec.data, rec.size, claimed});
  const AssetResponse r = serve_asset(t, kPolicy, "velmora://app/", testing::counting_nonces(1));
  check(r.status == 200 || r.status == 500, "status neither 200 nor 500");
  check(is_valid_utf8(r.body), "a page that is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  if (in.byte() & 1)
    stream(in);
  else
    lookup(in.rest());
  return 0;
}

// The page's files as they travel inside the executable, and the pure server
// that answers the web view's requests on our URL scheme from them. No file
// system is involved: the table is the only source, so ".." in a path is just
// a name that is not found.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Scheme, host and origin of the page.
inline constexpr const char* kAppScheme = "velmora";
inline constexpr const char* kAppOrigin = "velmora://app";

// Placeholders a page may carry; each occurrence becomes a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VELMORA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELMORA_STYLE_NONCE__";

// One file: its key (absolute path such as "/index.html") and its Brotli stream.
struct AssetRecord {
  std::string key;
  const unsigned char* data = nullptr;
  std::size_t size = 0;      // compressed bytes
  std::size_t raw_size = 0;  // bytes after decompression
};

struct EmbeddedAssets {
  std::vector<AssetRecord> files;
  // CSP hash sources ('sha256-…', 53 characters) of every script module, in
  // table order.
  std::vector<std::string> script_hashes;
  // Per HTML file (by key): the hash sources of its inline scripts.
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  // Plain-HTTP origins ("http://host:port") the page's build configuration
  // loads images from; the policy's img-src admits exactly these.
  std::vector<std::string> image_origins;

  const AssetRecord* find(std::string_view key) const;
  // The global list followed by the file's own list.
  std::vector<std::string> script_hashes_for(std::string_view key) const;
};

// The page's own table, generated from the built page at build time. Defined
// by the `velmora_assets` library (tools/pack_assets): only code linked with it
// may call this; test apps link a table packed from a fixture page instead.
const EmbeddedAssets& embedded_assets();

struct AssetResponse {
  int status = 200;
  std::string status_text;   // "OK", "Internal Server Error"
  std::string content_type;  // set apart from `headers`
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request. `policy` is the manifest's content security policy;
// `nonce_source` yields the random numbers of the nonces (random_nonce() in
// production, a fixed sequence in tests).
AssetResponse serve_asset(const EmbeddedAssets& assets, const std::string& policy,
                          std::string_view uri,
                          const std::function<std::uint64_t()>& nonce_source);

// 64 random bits from getrandom.
std::uint64_t random_nonce();

// The steps of serve_asset, open for tests and benchmarks.
// URI -> path without its leading "/" ("index.html" for the root).
std::string asset_path_from_uri(std::string_view uri);
// Percent-escapes decoded; escapes that are not two hex digits stay as written.
std::string percent_decode(std::string_view s);
// Decompresses into exactly `raw_size` bytes; false on a damaged record.
bool decompress_asset(const AssetRecord& rec, std::string& out);
// A body the web view has finished reading: kept (a few, from any thread) for
// a later answer, whose buffer then need not be mapped, faulted in and zeroed
// by the system afresh.
void recycle_asset_body(std::string&& body);
// The content type the server sends for a file.
std::string asset_content_type(std::string_view key, std::string_view content);
// The policy completed for one HTML file: placeholders in `html` replaced
// (in place), nonces and hashes appended. Directives keep the policy's order;
// a directive that had to be created comes last.
std::string complete_policy(const std::string& policy, std::string& html,
                            const std::vector<std::string>& script_hashes,
                            const std::function<std::uint64_t()>& nonce_source);

}  // namespace velmora

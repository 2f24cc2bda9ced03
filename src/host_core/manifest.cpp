/*
 * Assembles the fixed data the application starts with and checks the packed page's tables before
 * anything uses them. build_app_context goes through keys, script hashes and image origins, stops
 * at the first fault with an error naming the entry, and only then fills in the context. The image
 * origins end up inside the policy text, so their strict check has to come before page_policy
 * joins them in.
 */
#include "host_core/manifest.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host_core/icon.h"

namespace velmora {

std::string WindowConfig::start_uri() const { return std::string(kAppOrigin) + "/" + url; }

std::string content_security_policy() {
  return std::string("default-src 'self' 'unsafe-inline' https: http:; ") +
         "script-src 'self' 'unsafe-inline' 'unsafe-eval'; " +
         "style-src 'self' 'unsafe-inline'; " +
         "font-src 'self'; " +
         "connect-src * https: http: ws: wss:; " +
         "img-src 'self' " + kAvatarOrigin + " data: blob: https:";
}

std::string page_policy(const std::vector<std::string>& image_origins) {
  const std::string policy = content_security_policy();
  if (image_origins.empty()) return policy;
  std::string out;
  bool found = false;
  // Walks the policy one directive at a time and rebuilds it, adding the origins to img-src. After
  // the last directive start lies past the end, which stops the loop.
  for (std::size_t start = 0; start < policy.size();) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::string directive = policy.substr(start, end - start);
    // The character after the name is tested too, so a longer name with the same beginning is not
    // taken for img-src.
    if (directive.compare(0, 7, "img-src") == 0 && (directive.size() == 7 || directive[7] == ' ')) {
      found = true;
      for (const auto& o : image_origins) directive += " " + o;
    }
    out += (out.empty() ? "" : "; ") + directive;
    start = end + 2;
  }
  if (!found) {
    out += "; img-src";
    for (const auto& o : image_origins) out += " " + o;
  }
  return out;
}

namespace {

// "http://" and a host of letters, digits, dots and hyphens (or a bracketed
// IPv6 address), then an optional port: nothing that could end or extend a
// policy directive.
bool is_plain_http_origin(const std::string& o) {
  constexpr std::string_view scheme = "http://";
  if (o.compare(0, scheme.size(), scheme) != 0) return false;
  std::size_t i = scheme.size();
  const auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::size_t host_start = i;
  if (i < o.size() && o[i] == '[') {
    ++i;
    while (i < o.size() && (lower_alnum(o[i]) || o[i] == ':' || o[i] == '.')) ++i;
    // The last test refuses empty brackets: i still stands one past the opening one.
    if (i >= o.size() || o[i] != ']' || i == host_start + 1) return false;
    ++i;
  } else {
    while (i < o.size() && (lower_alnum(o[i]) || o[i] == '.' || o[i] == '-')) ++i;
    // Upper-case letters end the scan above and are then refused as a missing port colon, or here
    // when they come first.
    if (i == host_start || o[host_start] == '.' || o[i - 1] == '.') return false;
  }
  if (i == o.size()) return true;
  if (o[i] != ':') return false;
  const std::size_t digits = o.size() - i - 1;
  if (digits == 0 || digits > 5) return false;
  for (std::size_t k = i + 1; k < o.size(); ++k) {
    if (o[k] < '0' || o[k] > '9') return false;
  }
  return true;
}

bool is_hash_source(const std::string& h) {
  // The length is 8 for the quote and prefix, 44 for the base64 text and 1 for the closing quote:
  // 53. The pad is therefore at index 51 and the digits run from 8 to 50.
  if (h.size() != 53 || h.compare(0, 8, "'sha256-") != 0 || h.back() != '\'') return false;
  if (h[51] != '=') return false;  // 32 bytes: 43 digits and one pad
  for (std::size_t i = 8; i < 51; ++i) {
    const char c = h[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<AppContext> build_app_context(const EmbeddedAssets& assets) {
  std::set<std::string> keys;
  for (const auto& f : assets.files) {
    if (f.key.empty() || f.key.front() != '/') return err("asset key without a leading \"/\": " + f.key);
    if (!keys.insert(f.key).second) return err("asset key listed twice: " + f.key);
    if (f.data == nullptr || f.size == 0) return err("asset record without data: " + f.key);
  }
  for (const auto& h : assets.script_hashes) {
    if (!is_hash_source(h)) return err("malformed script hash: " + h);
  }
  // Needs the full key set, so it runs after the loop over the files.
  for (const auto& [page, hashes] : assets.page_hashes) {
    if (keys.count(page) == 0) return err("script hashes for a missing page: " + page);
    for (const auto& h : hashes) {
      if (!is_hash_source(h)) return err("malformed script hash: " + h);
    }
  }

  for (const auto& o : assets.image_origins) {
    if (!is_plain_http_origin(o)) return err("malformed image origin: " + o);
  }

  AppContext ctx;
  ctx.policy = page_policy(assets.image_origins);
  ctx.icon = default_window_icon();
  // Only the address is kept, so the assets must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace velmora

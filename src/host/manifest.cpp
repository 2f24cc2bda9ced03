/*
 * Builds the start address and content policy, and checks the embedded assets before an AppContext
 * is made from them. build_app_context() stops at the first bad record and returns an error naming
 * it, so a context exists only when all checks passed.
 */
#include "host/manifest.h"

#include <set>

#include "host/icon.h"

namespace velmora {

std::string WindowConfig::start_uri() const { return std::string(kAppOrigin) + "/" + url; }

std::string content_security_policy() {
  return std::string("default-src 'self' 'unsafe-inline' https: http:; ") +
         "script-src 'self' 'unsafe-inline' 'unsafe-eval'; " +
         "style-src 'self' 'unsafe-inline' " + kFontStylesheetOrigin + "; " +
         "font-src 'self' " + kFontFileOrigin + "; " +
         "connect-src * https: http: ws: wss:; " +
         "img-src 'self' " + kAvatarOrigin + " data: blob: https:";
}

namespace {

bool is_hash_source(const std::string& h) {
  // The length is 8 for the prefix, 44 of base64 and 1 closing quote, 53 in all; checking it first
  // keeps the fixed indexes below in range.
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
  // Filled by the first loop, then used to look up pages, so the file checks must run before the
  // page hash checks.
  std::set<std::string> keys;
  for (const auto& f : assets.files) {
    if (f.key.empty() || f.key.front() != '/') return err("asset key without a leading \"/\": " + f.key);
    if (!keys.insert(f.key).second) return err("asset key listed twice: " + f.key);
    if (f.data == nullptr || f.size == 0) return err("asset record without data: " + f.key);
  }
  for (const auto& h : assets.script_hashes) {
    if (!is_hash_source(h)) return err("malformed script hash: " + h);
  }
  for (const auto& [page, hashes] : assets.page_hashes) {
    if (keys.count(page) == 0) return err("script hashes for a missing page: " + page);
    for (const auto& h : hashes) {
      if (!is_hash_source(h)) return err("malformed script hash: " + h);
    }
  }

  AppContext ctx;
  ctx.policy = content_security_policy();
  ctx.icon = default_window_icon();
  // Only the address is kept, so the assets must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace velmora

/*
 * Turns a request URI into a finished response taken from an in-memory table of Brotli-compressed
 * files. serve_asset drives the steps: the URI is reduced to a path, candidate keys are looked up,
 * the record is decompressed and its content type chosen. An HTML page also gets its nonce
 * placeholders filled, and the same numbers go into the policy header sent with it. Decoder memory
 * is kept per thread, while large bodies pass through one process-wide pool under a mutex, filled
 * by recycle_asset_body and drawn on by decompress_asset.
 */
#include "host_core/assets.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "common/utf8.h"

namespace velmora {

// A linear scan by exact, case-sensitive key; the first match wins. The pointer leads into
// `files`, so it holds only as long as that vector is neither changed nor destroyed.
const AssetRecord* EmbeddedAssets::find(std::string_view key) const {
  for (const auto& f : files) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// A key without an entry in page_hashes gets the global list alone.
std::vector<std::string> EmbeddedAssets::script_hashes_for(std::string_view key) const {
  std::vector<std::string> out = script_hashes;
  for (const auto& [page, hashes] : page_hashes) {
    if (page == key) out.insert(out.end(), hashes.begin(), hashes.end());
  }
  return out;
}

std::uint64_t random_nonce() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues at p + got until all
    // eight are filled. A call interrupted by a signal (EINTR) adds nothing and is simply
    // repeated.
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Only on kernels without getrandom; the device is the same source.
      std::random_device rd;
      // One draw fills the upper 32 bits and the other the lower 32. Bytes already collected in v
      // are dropped.
      return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }
  }
  return v;
}

namespace {

// Returns -1 for a character that is no hex digit; percent_decode relies on this to leave bad
// escapes alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string decimal(std::uint64_t v) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room. It writes no
  // terminator, hence the string is built from the end pointer it returns.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Replaces every occurrence of `placeholder` with a fresh number; returns the
// numbers in order of occurrence.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder,
                                     const std::function<std::uint64_t()>& nonce_source) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    std::string n = decimal(nonce_source());
    text.replace(pos, placeholder.size(), n);
    // The search resumes behind the inserted number, so text just written is not scanned again.
    pos += n.size();
    nonces.push_back(std::move(n));
  }
  return nonces;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    // Trailing blanks leave start equal to i at the end of the text; without this test they would
    // add an empty token.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

void append_sources(std::vector<Directive>& dirs, const std::string& name,
                    const std::vector<std::string>& nonces,
                    const std::vector<std::string>& hashes) {
  // With nothing to add, the policy must stay as written: no empty directive is created.
  if (nonces.empty() && hashes.empty()) return;
  Directive* d = nullptr;
  for (auto& x : dirs) {
    // The first directive of that name receives the sources, because browsers ignore later
    // duplicates within one policy.
    if (x.name == name) {
      d = &x;
      break;
    }
  }
  if (d == nullptr) {
    dirs.push_back(Directive{name, {}});
    d = &dirs.back();
  }
  for (const auto& n : nonces) d->sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) d->sources.push_back(h);
}

struct Signature {
  std::string_view magic;
  std::size_t offset;
  const char* type;
};

// Binary formats recognised by their first bytes. Text has no signature here,
// so text files always take the type of their extension.
const char* sniff_type(std::string_view c) {
  using namespace std::string_view_literals;
  // The sv suffix keeps each literal's full length; as plain C strings, the signatures that start
  // with a zero byte would be empty and match everything.
  static const Signature sigs[] = {
      {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
      {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
      {"GIF87a"sv, 0, "image/gif"},
      {"GIF89a"sv, 0, "image/gif"},
      {"WEBP"sv, 8, "image/webp"},
      {"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
      {"wOFF"sv, 0, "font/woff"},
      {"wOF2"sv, 0, "font/woff2"},
      {"OTTO"sv, 0, "font/otf"},
      {"\x00\x01\x00\x00\x00"sv, 0, "font/ttf"},
      {"\x00" "asm"sv, 0, "application/wasm"},
      {"%PDF-"sv, 0, "application/pdf"},
      {"\x1F\x8B"sv, 0, "application/gzip"},
      {"PK\x03\x04"sv, 0, "application/zip"},
  };
  for (const auto& s : sigs) {
    if (c.size() >= s.offset + s.magic.size() && c.substr(s.offset, s.magic.size()) == s.magic) {
      // Only the WebP entry has offset 8. Its mark follows "RIFF" and a four-byte length, so both
      // ends of that header are checked.
      if (s.offset == 8 && c.substr(0, 4) != "RIFF") continue;
      return s.type;
    }
  }
  return nullptr;
}

const char* extension_type(std::string_view key) {
  // The extension is sought only after the last slash, so a dot in a directory does not count:
  // "/v1.2/readme" has no extension, while "/img/Logo.PNG" gives "png" after lower-casing.
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"txt", "text/plain"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"xml", "application/xml"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [e, t] : table) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

AssetResponse plain_error(std::string body) {
  AssetResponse r;
  r.status = 500;
  r.status_text = "Internal Server Error";
  r.content_type = "text/plain";
  r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%" or "%4" at the end is copied as it stands.
    // "%2F" becomes 2 * 16 + 15 = 47, a slash. Decoded output is not decoded again: "%2541" yields
    // "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string asset_path_from_uri(std::string_view uri) {
  std::size_t cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  // Scheme and host go; whatever host the web view names, the table is the same.
  const std::string scheme_prefix = std::string(kAppScheme) + "://";
  if (uri.substr(0, scheme_prefix.size()) == scheme_prefix) {
    std::size_t slash = uri.find('/', scheme_prefix.size());
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  if (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  std::string path = lossy_utf8(percent_decode(uri));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

namespace {

// The decoder's own buffers (its state and a ring buffer as large as the
// file, up to its window), kept per thread from one answer to the next. Fresh
// ones for every answer cost more than the decoding: the heap gave them back to
// the system after each answer, and every page of them faulted in again.
class DecoderBuffers {
 public:
  ~DecoderBuffers() {
    for (auto& b : blocks_) std::free(b.p);
  }
  // Brotli's allocation callback; `self` is the DecoderBuffers passed as the opaque pointer. It
  // takes the smallest free block that fits: with 100, 300 and 500 bytes free, a request for 200
  // gets the 300. A request for 600 replaces the 100, which keeps the larger blocks for later.
  static void* alloc(void* self, std::size_t n) {
    auto& blocks = static_cast<DecoderBuffers*>(self)->blocks_;
    Block* best = nullptr;
    for (auto& b : blocks)
      if (b.p && !b.used && b.n >= n && (!best || b.n < best->n)) best = &b;
    if (!best) {
      for (auto& b : blocks) {
        if (b.p && !b.used && (!best || b.n < best->n)) best = &b;  // the smallest free one, grown
      }
      if (!best) {
        for (auto& b : blocks)
          if (!b.p) best = &b;
      }
      if (!best) return std::malloc(n);  // every slot in use: not kept
      // Freed and allocated anew rather than resized, since the old content is of no use. If the
      // allocation fails, the slot is left empty with size 0 and can be filled by a later call.
      std::free(best->p);
      best->p = std::malloc(n);
      best->n = best->p ? n : 0;
      if (!best->p) return nullptr;
    }
    best->used = true;
    return best->p;
  }
  // A block from a slot is only marked free and keeps its memory. A pointer found in no slot came
  // from the plain malloc in alloc and goes back to the heap.
  static void release(void* self, void* p) {
    if (!p) return;
    for (auto& b : static_cast<DecoderBuffers*>(self)->blocks_) {
      if (b.p == p) {
        b.used = false;
        return;
      }
    }
    std::free(p);
  }

 private:
  struct Block {
    void* p = nullptr;
    std::size_t n = 0;
    bool used = false;
  };
  Block blocks_[4];
};

// Bodies handed back by recycle_asset_body. Never destroyed: the web view
// may let go of a body while the process exits.
struct BodyPool {
  std::mutex mu;
  std::vector<std::string> kept;
};
BodyPool& body_pool() {
  static auto* pool = new BodyPool;
  return *pool;
}
constexpr std::size_t kKeptBodies = 4;
constexpr std::size_t kSmallestKept = 64 * 1024;  // smaller ones come from the heap cheaply anyway

// A kept buffer that holds `n` bytes (the smallest such), or none.
void reuse_body(std::string& out, std::size_t n) {
  // `out` is left as it is when the size is small, when its own buffer already suffices, or when
  // no kept buffer is large enough.
  if (n < kSmallestKept || out.capacity() >= n) return;
  BodyPool& pool = body_pool();
  std::lock_guard lk(pool.mu);
  auto best = pool.kept.end();
  for (auto it = pool.kept.begin(); it != pool.kept.end(); ++it)
    if (it->capacity() >= n && (best == pool.kept.end() || it->capacity() < best->capacity())) best = it;
  if (best == pool.kept.end()) return;
  // The buffer arrives with its former content and length, so the caller must overwrite it;
  // decompress_asset does so with assign.
  out = std::move(*best);
  pool.kept.erase(best);
}

}  // namespace

void recycle_asset_body(std::string&& body) {
  if (body.capacity() < kSmallestKept) return;
  // Declared before the lock, so when the pool is full this string is freed only after the mutex
  // is released.
  std::string taken = std::move(body);
  BodyPool& pool = body_pool();
  std::lock_guard lk(pool.mu);
  if (pool.kept.size() < kKeptBodies) pool.kept.push_back(std::move(taken));
}

bool decompress_asset(const AssetRecord& rec, std::string& out) {
  if (rec.data == nullptr && rec.size != 0) return false;
  thread_local DecoderBuffers buffers;
  // Must come before the assign, which would otherwise allocate a new buffer of its own.
  reuse_body(out, rec.raw_size);
  out.assign(rec.raw_size, '\0');
  BrotliDecoderState* st =
      BrotliDecoderCreateInstance(&DecoderBuffers::alloc, &DecoderBuffers::release, &buffers);
  if (!st) {
    out.clear();
    return false;
  }
  static const std::uint8_t empty = 0;
  std::size_t in_left = rec.size;
  const std::uint8_t* in = rec.data != nullptr ? rec.data : &empty;
  std::size_t out_left = rec.raw_size;
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  const BrotliDecoderResult r =
      BrotliDecoderDecompressStream(st, &in_left, &in, &out_left, &next_out, nullptr);
  // Destroyed before the result is judged, so success and failure alike return the decoder's
  // blocks to this thread's slots.
  BrotliDecoderDestroyInstance(st);
  // The record's size is exact: a stream that wants more room, or ends with
  // room left, is damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_left != 0) {
    out.clear();
    return false;
  }
  return true;
}

std::string asset_content_type(std::string_view key, std::string_view content) {
  // Content outranks the name: PNG bytes under a ".jpg" key are sent as image/png. Keys ending in
  // ".svg" skip this and go by extension.
  if (!ends_with(key, ".svg")) {
    if (const char* t = sniff_type(content)) return t;
  }
  const char* t = extension_type(key);
  // A stylesheet named like a web-font service's path ("/css2") has no
  // extension; it opens with an @font-face rule.
  if (std::string_view(t) == "application/octet-stream" &&
      content.substr(0, 10) == "@font-face")
    return "text/css";
  return t;
}

std::string complete_policy(const std::string& policy, std::string& html,
                            const std::vector<std::string>& script_hashes,
                            const std::function<std::uint64_t()>& nonce_source) {
  std::vector<Directive> dirs;
  std::size_t start = 0;
  // The bound includes policy.size() so that the last directive needs no closing semicolon. When
  // none is found, end is the policy's length and start passes it, which ends the loop. Empty
  // parts, as in "a;;b", yield no tokens and are skipped.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    auto tokens = split_blanks(std::string_view(policy).substr(start, end - start));
    if (!tokens.empty()) {
      Directive d{tokens.front(), {}};
      d.sources.assign(tokens.begin() + 1, tokens.end());
      dirs.push_back(std::move(d));
    }
    start = end + 1;
  }

  // Script placeholders are filled before style ones, which fixes the order in which numbers are
  // drawn from nonce_source. A test with a fixed sequence depends on it.
  auto script_nonces = fill_nonces(html, kScriptNoncePlaceholder, nonce_source);
  auto style_nonces = fill_nonces(html, kStyleNoncePlaceholder, nonce_source);
  append_sources(dirs, "script-src", script_nonces, script_hashes);
  append_sources(dirs, "style-src", style_nonces, {});

  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

AssetResponse serve_asset(const EmbeddedAssets& assets, const std::string& policy,
                          std::string_view uri,
                          const std::function<std::uint64_t()>& nonce_source) {
  // The path "docs" is tried as "/docs", "/docs.html", "/docs/index.html" and last "/index.html".
  // An unknown path therefore gets the start page with status 200; the error answer appears only
  // when the table has no "/index.html" either.
  const std::string path = asset_path_from_uri(uri);
  const AssetRecord* rec = nullptr;
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if ((rec = assets.find(key)) != nullptr) break;
  }
  if (rec == nullptr) return plain_error("asset not found: " + path);

  std::string content;
  if (!decompress_asset(*rec, content)) {
    return plain_error("asset could not be decompressed: " + rec->key.substr(1));
  }

  AssetResponse r;
  r.status = 200;
  r.status_text = "OK";
  r.content_type = asset_content_type(rec->key, content);
  r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
  if (ends_with(rec->key, ".html")) {
    r.body = lossy_utf8(content);
    recycle_asset_body(std::move(content));
    // Works on r.body itself, so the numbers in the header are those in the page sent. The hashes
    // go by rec->key, not the requested path: a request that fell back to "/index.html" needs that
    // page's hashes.
    std::string csp = complete_policy(policy, r.body, assets.script_hashes_for(rec->key), nonce_source);
    r.headers.emplace_back("Content-Security-Policy", std::move(csp));
  } else {
    r.body = std::move(content);
  }
  return r;
}

}  // namespace velmora

/*
 * Wraps moved strings in reference-counted GLib objects that read the string's memory in place.
 * Each string is moved to the heap, and its release callback runs when the last reference drops.
 * The variant builders start from such bytes and return floating variants.
 */
#include "host_core/owned_bytes.h"

#include "host_core/assets.h"

#include <cstring>

namespace velmora {
namespace {

// `release` receives `held` itself, not the character data, so it can delete the string object.
GBytes* bytes_over(std::string* held, bool with_nul, GDestroyNotify release) {
  return g_bytes_new_with_free_func(held->c_str(), held->size() + (with_nul ? 1 : 0), release, held);
}

}  // namespace

GBytes* bytes_taking(std::string s, bool with_nul) {
  return bytes_over(new std::string(std::move(s)), with_nul,
                    [](gpointer p) { delete static_cast<std::string*>(p); });
}

GBytes* asset_bytes_taking(std::string body) {
  return bytes_over(new std::string(std::move(body)), false, [](gpointer p) {
    auto* s = static_cast<std::string*>(p);
    recycle_asset_body(std::move(*s));
    delete s;
  });
}

GVariant* string_variant_taking(std::string text) {
  GBytes* bytes = bytes_taking(std::move(text), /*with_nul=*/true);
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  // The variant holds its own reference, so the buffer outlives this one.
  g_bytes_unref(bytes);
  return v;
}

std::vector<GVariant*> string_variants_cut_at_nul(std::string text) {
  GBytes* whole = bytes_taking(std::move(text), /*with_nul=*/true);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(whole, &size));
  std::vector<GVariant*> out;
  for (gsize at = 0; at < size;) {
    // Never null: the closing NUL is the last byte. "a\0b" has size 4 and gives ranges 0–2 and
    // 2–4; empty text gives one empty string.
    const auto* nul = static_cast<const char*>(std::memchr(data + at, '\0', size - at));
    const gsize end = static_cast<gsize>(nul - data) + 1;
    GBytes* piece = g_bytes_new_from_bytes(whole, at, end - at);
    out.push_back(g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, piece, TRUE));
    g_bytes_unref(piece);
    at = end;
  }
  g_bytes_unref(whole);
  return out;
}

}  // namespace velmora

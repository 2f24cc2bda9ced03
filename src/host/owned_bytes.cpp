/*
 * Wraps strings as GBytes or a GVariant without copying the text: each string moves to the heap
 * and is released with the last reference.
 */
#include "host/owned_bytes.h"

#include "host/assets.h"

namespace velmora {
namespace {

GBytes* bytes_over(std::string* held, bool with_nul, GDestroyNotify release) {
  // A short string may keep its characters inside the object itself, so the bytes stay valid only
  // while held is neither moved nor changed.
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
  g_bytes_unref(bytes);
  return v;
}

}  // namespace velmora

// Texts handed to GLib and WebKit without a copy: the std::string moves into
// the GBytes (or GVariant) that WebKit reads, and goes when WebKit lets go.
#pragma once
#include <glib.h>

#include <string>
#include <vector>

namespace velmora {

// Over the string's own buffer, with its closing NUL when asked.
GBytes* bytes_taking(std::string s, bool with_nul = false);
// An asset's body; handed to recycle_asset_body once WebKit has read it.
GBytes* asset_bytes_taking(std::string body);
// A GVariant string over the text's own buffer. The text must be valid UTF-8
// without a NUL, as an envelope is (its writer escapes both).
GVariant* string_variant_taking(std::string text);
// The texts between the NULs of `text`, as GVariant strings over its one
// buffer (each piece followed by its NUL, the last by the string's own).
std::vector<GVariant*> string_variants_cut_at_nul(std::string text);

}  // namespace velmora

#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Length of the valid sequence starting at s[i], or the length of the maximal
// subpart of an invalid one as a negative number (at least -1).
int utf8_sequence_at(std::string_view s, size_t i);

// Strict validity: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Lossy conversion: each maximal invalid subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view s);

// The same, for a text that is given up: checked in place and handed back
// without a copy when it is valid (a large body costs no second buffer).
std::string into_valid_utf8(std::string&& s);

// The length of `s` in UTF-16 code units when it is valid UTF-8 (as
// is_valid_utf8) and holds no NUL byte, in one pass; none otherwise. Such a
// text can go to the page as it is, in a C string, and be sliced there by
// its JavaScript length.
std::optional<std::size_t> utf16_units_if_plain(std::string_view s);

}  // namespace velmora

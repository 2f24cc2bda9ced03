#pragma once
#include <string>
#include <string_view>

namespace velmora {

// Strict validity: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Lossy conversion: each maximal invalid subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace velmora

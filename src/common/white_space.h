// Unicode white space (the White_Space property) for trimming and splitting
// valid UTF-8 text.
#pragma once
#include <string_view>
#include <vector>

namespace velmora {

// Both ends stripped of white space.
std::string_view trim_white(std::string_view s);

// Words separated by runs of white space; no empty words.
std::vector<std::string_view> split_white(std::string_view s);

}  // namespace velmora

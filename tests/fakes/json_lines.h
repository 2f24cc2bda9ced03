// Reading the JSON-lines logs that fakes and shims append to while a test
// reads them.
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// One JSON value per non-empty line. Only lines ended by a newline count: a
// line still being written is left for the next read instead of failing to
// parse.
inline std::vector<nlohmann::json> read_json_lines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) out.push_back(nlohmann::json::parse(all.begin() + start, all.begin() + nl));
  return out;
}

}  // namespace velmora::testing

// JSON aliases. Records use ordered_json so keys stay in their declared order;
// argument decoding uses plain json, whose keys are visited in ascending order.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Compact dump that never throws: invalid UTF-8 is replaced.
inline std::string dump_compact(const ojson& j) {
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}
inline std::string dump_compact(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora

// Compact JSON text, written by hand: the text nlohmann's compact dump makes
// (invalid UTF-8 replaced), but sized before it is written and with strings
// scanned sixteen bytes at a time, so that a 10 MiB answer becomes its text in
// one allocation and one pass instead of a doubling buffer walked byte by byte.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The quoted and escaped form of `s`: its length, and writing it at `at`
// (answers the end). An invalid UTF-8 sequence becomes one U+FFFD per maximal
// invalid subpart, as lossy_utf8 replaces it; valid text is copied in runs.
std::size_t json_string_size(std::string_view s);
char* write_json_string(char* at, std::string_view s);
void append_json_string(std::string& out, std::string_view s);

namespace json_text_detail {
template <class J>
std::string leaf(const J& v) {  // numbers, booleans, null: short, nlohmann's own form
  return v.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace json_text_detail

// How string values are written: as they are, quoted and escaped. A caller
// may put others in their place with a policy of its own, of the same two
// calls (keys are always written as they are).
struct StringsAsTheyAre {
  std::size_t size(std::string_view s) { return json_string_size(s); }
  char* write(char* at, std::string_view s) { return write_json_string(at, s); }
};

template <class J, class Strings>
std::size_t json_text_size(const J& v, Strings& strings) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return strings.size(v.template get_ref<const typename J::string_t&>());
    case nlohmann::json::value_t::object: {
      std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);  // braces, commas
      for (auto it = v.begin(); it != v.end(); ++it)
        n += json_string_size(it.key()) + 1 + json_text_size(it.value(), strings);
      return n;
    }
    case nlohmann::json::value_t::array: {
      std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
      for (const auto& e : v) n += json_text_size(e, strings);
      return n;
    }
    default:
      return json_text_detail::leaf(v).size();
  }
}

template <class J>
std::size_t json_text_size(const J& v) {
  StringsAsTheyAre strings;
  return json_text_size(v, strings);
}

// Writes the text of `v` at `at`, which has json_text_size(v, strings) bytes
// of room; answers the end. `strings` sees the string values in the order
// the sizing saw them.
template <class J, class Strings>
char* write_json_text(char* at, const J& v, Strings& strings) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return strings.write(at, v.template get_ref<const typename J::string_t&>());
    case nlohmann::json::value_t::object: {
      *at++ = '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) *at++ = ',';
        first = false;
        at = write_json_string(at, it.key());
        *at++ = ':';
        at = write_json_text(at, it.value(), strings);
      }
      *at++ = '}';
      return at;
    }
    case nlohmann::json::value_t::array: {
      *at++ = '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) *at++ = ',';
        first = false;
        at = write_json_text(at, e, strings);
      }
      *at++ = ']';
      return at;
    }
    default: {
      const std::string t = json_text_detail::leaf(v);
      std::memcpy(at, t.data(), t.size());
      return at + t.size();
    }
  }
}

template <class J>
char* write_json_text(char* at, const J& v) {
  StringsAsTheyAre strings;
  return write_json_text(at, v, strings);
}

// `head`, the text of `v` and `tail`, in one buffer of exactly that size;
// `v_size` is json_text_size(v, strings), when the caller has it already.
template <class J, class Strings>
std::string json_text_between(std::string_view head, const J& v, std::string_view tail,
                              std::size_t v_size, Strings& strings) {
  std::string out(head.size() + v_size + tail.size(), '\0');
  char* at = out.data();
  if (!head.empty()) std::memcpy(at, head.data(), head.size());
  at = write_json_text(at + head.size(), v, strings);
  if (!tail.empty()) std::memcpy(at, tail.data(), tail.size());
  return out;
}

template <class J>
std::string json_text_between(std::string_view head, const J& v, std::string_view tail,
                              std::size_t v_size) {
  StringsAsTheyAre strings;
  return json_text_between(head, v, tail, v_size, strings);
}

template <class J>
std::string json_text_between(std::string_view head, const J& v, std::string_view tail) {
  return json_text_between(head, v, tail, json_text_size(v));
}

}  // namespace velmora

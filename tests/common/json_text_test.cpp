#include "common/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json.h"
#include "common/utf8.h"

namespace velmora {
namespace {

// nlohmann's own compact dump is the reference for every value.
template <class J>
std::string reference(const J& v) {
  return v.dump(-1, ' ', false, J::error_handler_t::replace);
}

template <class J>
void expect_same_text(const J& v) {
  const std::string got = dump_compact(v);
  EXPECT_EQ(got, reference(v));
  EXPECT_EQ(json_text_size(v), got.size());
}

TEST(JsonText, StringsAsNlohmannWritesThem) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string cases[] = {
      "",
      "plain text that spans more than one eight-byte word",
      every_ascii,
      "\"\\/\b\f\n\r\t\x7f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD0\xB6",
      // invalid: truncated, overlong, surrogate, above U+10FFFF, stray bytes
      "\xF0\x9F\x98",
      "\xC0\x80",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "a\xFF" "b\xFE\x80",
      "\xE2\x82",
      "x\xE2\x82",
      "12345678\xC3",
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s);
    expect_same_text(ojson(s));
    EXPECT_EQ(dump_compact(ojson(s)), dump_compact(ojson(lossy_utf8(s))));
  }
}

TEST(JsonText, EveryEscapeAtEveryPlaceInAWord) {
  // A character that needs care, at each offset of the sixteen- and
  // eight-byte scans and beside their edges.
  const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\n", "\xC3\xA9", "\xFF", "\xE2\x82\xAC"};
  for (const auto& sp : specials) {
    for (std::size_t at = 0; at < 34; ++at) {
      std::string s(40, 'x');
      s.insert(at, sp);
      SCOPED_TRACE(testing::Message() << "at " << at);
      expect_same_text(ojson(s));
    }
  }
}

TEST(JsonText, FragmentsAtEveryPlaceInMultiByteText) {
  // Text of two-byte characters keeps the sixteen-byte check going; each
  // fragment lands at every offset of a block, and at the very end (where
  // a sequence is cut short).
  const std::string fragments[] = {
      "\xFF",                          // invalid right after a valid run
      "\xE2\x82\xAC",                  // split across two blocks at some offsets
      "\xF0\x9F\x98\x80",
      "\xF0\x9F\x98",                  // truncated
      "\xE2\x82",
      "\xED\xA0\x80", "\xED\xBF\xBF",  // surrogates
      "\xED\x9F\xBF", "\xEE\x80\x80",  // beside them
      "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x80\x80\xAF", "\xF0\x8F\xBF\xBF",  // overlongs
      "\xE0\xA0\x80", "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",  // U+10FFFF, U+110000, beyond
      std::string(1, '\0'), "\x1F", "\x7F", "\x0B",
      "\"\xD0\xB6\\", "\xE2\x82\xAC\"", "\\\xF0\x9F\x98\x80",  // quote and backslash beside them
      std::string(20, '\x01') + "\n\"",                            // a run of escapes
      "\x01\x02\x03\xE2\x82", "\x01\t\x1F\xD0\xB6\x80",
  };
  std::string text;
  for (int k = 0; k < 30; ++k) text += "\xD0\xB6";
  for (const auto& f : fragments) {
    for (std::size_t at = 0; at <= 41; ++at) {
      std::string s = text.substr(0, at) + f;
      if (at < 41) s += text.substr(at);
      SCOPED_TRACE(testing::Message() << testing::PrintToString(f) << " at " << at);
      expect_same_text(ojson(s));
    }
  }
}

TEST(JsonText, RecordsInBothKeyOrders) {
  ojson rec = ojson::object();
  rec["z"] = 1;
  rec["a\n"] = ojson::array({true, false, nullptr, -5, 18446744073709551615ull, 35.0, 0.1, -0.0,
                             1e300, std::numeric_limits<std::int64_t>::min()});
  rec["empty"] = ojson::object();
  rec["none"] = ojson::array();
  rec["nested"] = {{"k", {{"deeper", "\xFF"}}}};
  expect_same_text(rec);
  expect_same_text(json::parse(reference(rec)));  // plain json: keys in ascending order
  expect_same_text(ojson(nullptr));
  expect_same_text(ojson(3.5));
}

TEST(JsonText, WrittenBetweenHeadAndTailInOneBuffer) {
  const ojson v = {{"body", std::string(100000, 'q')}};
  const std::string t = json_text_between("{\"ok\":true,\"value\":", v, "}");
  EXPECT_EQ(t, "{\"ok\":true,\"value\":" + reference(v) + "}");
  EXPECT_EQ(t.capacity(), t.size());
}

TEST(JsonText, ValidTextGivenUpIsNotCopied) {
  std::string body(1 << 20, 'v');
  body += "\xD0\xB6";
  const char* buffer = body.data();
  const std::string kept = into_valid_utf8(std::move(body));
  EXPECT_EQ(kept.data(), buffer);
  EXPECT_EQ(into_valid_utf8(std::string("a\xFF")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora

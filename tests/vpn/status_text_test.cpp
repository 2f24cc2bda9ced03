/*
 * Pins the exact text a gRPC status is shown as. One test fixes the order of code, message,
 * details and metadata in the full line; the others check the code words, the message escapes and
 * the metadata rendering separately. The last one covers how two metadata maps are merged, which
 * decides what the metadata part of a status contains.
 */
#include <gtest/gtest.h>

#include "commands/vpn/grpc_status.h"

using namespace velmora;

namespace {

TEST(StatusText, WholeLine) {
  GrpcStatus s = grpc_status(GrpcCode::Internal, "Missing response message.");
  EXPECT_EQ(s.text(),
            "status: Internal, message: \"Missing response message.\", details: [], metadata: "
            "MetadataMap { headers: {} }");
  s.code = GrpcCode::PermissionDenied;
  s.message = "";
  s.details = std::string("\x08\x01", 2);
  s.metadata.add("content-type", "application/grpc");
  EXPECT_EQ(s.text(),
            "status: PermissionDenied, message: \"\", details: [8, 1], metadata: MetadataMap { "
            "headers: {\"content-type\": \"application/grpc\"} }");
}

TEST(StatusText, CodeWords) {
  // The index is the numeric gRPC code, 0 to 16, so the order of the words matters.
  const char* words[] = {"Ok", "Cancelled", "Unknown", "InvalidArgument", "DeadlineExceeded",
                         "NotFound", "AlreadyExists", "PermissionDenied", "ResourceExhausted",
                         "FailedPrecondition", "Aborted", "OutOfRange", "Unimplemented",
                         "Internal", "Unavailable", "DataLoss", "Unauthenticated"};
  for (int i = 0; i < 17; ++i) EXPECT_STREQ(grpc_code_word(static_cast<GrpcCode>(i)), words[i]);
}

TEST(StatusText, MessageEscapes) {
  // Input and quoted output. The NUL case passes its length, 5, because a plain literal would be
  // cut at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\nz", "\"t\\tr\\rn\\nz\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"esc\x1b", "\"esc\\u{1b}\""},
      {"nb\xc2\xa0sp", "\"nb\\u{a0}sp\""},                // Zs other than the space
      {"e\xcc\x80", "\"e\\u{300}\""},                     // Grapheme_Extend
      {"zw\xe2\x80\x8bj", "\"zw\\u{200b}j\""},            // Cf
      {"ls\xe2\x80\xa8", "\"ls\\u{2028}\""},              // Zl
      {"pu\xee\x80\x80", "\"pu\\u{e000}\""},              // Co
      {"un\xcd\xb8", "\"un\\u{378}\""},                   // Cn
      {"del\x7f", "\"del\\u{7f}\""},                      // Cc
      {"it's caf\xc3\xa9 \xf0\x9f\x98\x80", "\"it's caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"", "\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_status_message(in), out) << out;
}

TEST(StatusText, MetadataRendering) {
  MetadataMap m;
  // Unlike in messages, a newline becomes \xa here, while a backslash and a tab pass through
  // unchanged; the quote is still escaped.
  m.add("x-bin", std::string("a\x01\xff\n\"\\\tz", 8));
  m.add("x-multi", "1");
  m.add("x-multi", "2");
  m.headers.push_back({"authorization", "secret", true});
  EXPECT_EQ(render_metadata(m),
            "MetadataMap { headers: {\"x-bin\": \"a\\x1\\xff\\xa\\\"\\\t" "z\", \"x-multi\": \"1\", "
            "\"x-multi\": \"2\", \"authorization\": Sensitive} }");
}

TEST(StatusText, MergeRule) {
  MetadataMap a;
  a.add("x-a", "old1");
  a.add("keep", "k");
  a.add("x-a", "old2");
  MetadataMap b;
  b.add("new", "n");
  b.add("x-a", "b1");
  b.add("x-a", "b2");
  // The merged-in values for x-a replace both old ones at the place of the first, so old2 is gone,
  // keep moves to index 2, and the unknown name new goes to the end although b lists it first.
  a.merge(b);
  ASSERT_EQ(a.headers.size(), 4u);
  EXPECT_EQ(a.headers[0].name, "x-a");
  EXPECT_EQ(a.headers[0].value, "b1");
  EXPECT_EQ(a.headers[1].value, "b2");
  EXPECT_EQ(a.headers[2].name, "keep");
  EXPECT_EQ(a.headers[3].name, "new");
}

}  // namespace

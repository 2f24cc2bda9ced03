// Response judgment over recorded HTTP/2 events, without sockets.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/vpn/grpc_wire.h"
#include "commands/vpn/vpn_proto.h"

using namespace velmora;
using grpc_wire::H2Event;
using grpc_wire::HeaderFields;

namespace {

// Builds one gRPC length-prefixed message: a flag byte, the payload length as four big-endian
// bytes, then the payload. frame(kState3) is the seven bytes 00 00 00 00 02 08 03. The flag is a
// parameter so that tests can also send compressed or invalid values.
std::string frame(const std::string& payload, unsigned char flag = 0) {
  std::string f(5, '\0');
  f[0] = static_cast<char>(flag);
  const auto n = static_cast<std::uint32_t>(payload.size());
  f[1] = static_cast<char>(n >> 24);
  f[2] = static_cast<char>(n >> 16);
  f[3] = static_cast<char>(n >> 8);
  f[4] = static_cast<char>(n);
  return f + payload;
}

std::string prefix_only(std::uint32_t n, unsigned char flag = 0) {
  std::string f(5, '\0');
  f[0] = static_cast<char>(flag);
  f[1] = static_cast<char>(n >> 24);
  f[2] = static_cast<char>(n >> 16);
  f[3] = static_cast<char>(n >> 8);
  f[4] = static_cast<char>(n);
  return f;
}

// The content-type here is the one kCtMeta shows, so the rendered metadata tells whether these
// response headers were merged into a status.
HeaderFields resp(const char* status = "200") {
  return {{":status", status}, {"content-type", "application/grpc"}};
}
HeaderFields ok_trailers() { return {{"grpc-status", "0"}}; }

// Protobuf bytes of a StatusResponse with state 3: tag 0x08 is field 1 as a varint, followed by
// the value 3.
const std::string kState3 = std::string("\x08\x03", 2);
const std::string kEmptyMeta = "MetadataMap { headers: {} }";
const std::string kCtMeta = "MetadataMap { headers: {\"content-type\": \"application/grpc\"} }";

struct Judged {
  grpc_wire::Outcome out;
  vpn_proto::StatusResponse reply;
  int further = 0;
};

// Feeds recorded events through judge_events with a decoding callback. The callback returns no
// value for a message that decoded and an error text for one that did not, which is what turns bad
// Protobuf bytes into a failed outcome.
Judged judge(const std::vector<H2Event>& ev) {
  Judged r;
  r.out = grpc_wire::judge_events(ev, [&r](std::string_view p, bool first) -> std::optional<std::string> {
    if (first) return vpn_proto::decode(p, r.reply);
    // Counted before decoding, so a later message that fails to decode is counted too. The scratch
    // x keeps it from overwriting the first reply.
    ++r.further;
    vpn_proto::StatusResponse x;
    return vpn_proto::decode(p, x);
  });
  return r;
}

std::string text(const std::vector<H2Event>& ev) {
  Judged r = judge(ev);
  return r.out.ok ? "OK" : r.out.status.text();
}

// On success the metadata holds the response headers followed by the trailers, with grpc-status
// still in it; a failed status has that field taken out of its metadata.
TEST(Judge, NormalReplyAndItsMetadata) {
  Judged r = judge({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3)),
                 H2Event::headers({{"grpc-status", "0"}, {"x-t", "v"}}, true)});
  ASSERT_TRUE(r.out.ok);
  EXPECT_EQ(r.reply.state, 3);
  EXPECT_EQ(render_metadata(r.out.metadata),
            "MetadataMap { headers: {\"content-type\": \"application/grpc\", \"grpc-status\": "
            "\"0\", \"x-t\": \"v\"} }");
}

TEST(Judge, SuccessForms) {
  // A message of length 0 is a reply with every field at its default.
  Judged zero = judge({H2Event::headers(resp(), false), H2Event::chunk(frame("")),
                    H2Event::headers(ok_trailers(), true)});
  ASSERT_TRUE(zero.out.ok);
  EXPECT_EQ(zero.reply.state, 0);

  // HTTP 200 without grpc-status in the trailers, or without trailers at all.
  EXPECT_EQ(text({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3)),
                  H2Event::headers({{"x-other", "1"}}, true)}),
            "OK");
  EXPECT_EQ(text({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3), true)}), "OK");
  EXPECT_EQ(text({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3)),
                  H2Event::chunk("", true)}),
            "OK");

  // One byte per DATA chunk.
  std::vector<H2Event> ev{H2Event::headers(resp(), false)};
  // Seven chunks, five of them pieces of the prefix, so both the length and the payload have to be
  // gathered across events.
  for (char c : frame(kState3)) ev.push_back(H2Event::chunk(std::string(1, c)));
  ev.push_back(H2Event::headers(ok_trailers(), true));
  Judged split = judge(ev);
  ASSERT_TRUE(split.out.ok);
  EXPECT_EQ(split.reply.state, 3);

  // An informational block before the response headers is passed over.
  EXPECT_EQ(text({H2Event::headers({{":status", "100"}}, false), H2Event::headers(resp(), false),
                  H2Event::chunk(frame(kState3)), H2Event::headers(ok_trailers(), true)}),
            "OK");

  // grpc-status 0 in the response headers: what follows is not judged by trailers.
  EXPECT_EQ(text({H2Event::headers({{":status", "200"}, {"grpc-status", "0"}}, false),
                  H2Event::chunk(frame(kState3)), H2Event::headers({{"grpc-status", "13"}}, true)}),
            "OK");
}

// Both messages arrive in one chunk, so the judge has to go on after the first one's seven bytes.
// A decoding error in the second fails the call although a good reply is already there: 0x0e is
// field 1 with wire type 6 (0x0e & 7), which Protobuf does not define.
TEST(Judge, SecondMessageIsDecodedAndDropped) {
  Judged r = judge({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3) + frame("\x08\x04")),
                 H2Event::headers(ok_trailers(), true)});
  ASSERT_TRUE(r.out.ok);
  EXPECT_EQ(r.reply.state, 3);
  EXPECT_EQ(r.further, 1);
  // A bad second message fails the call, without the response headers merged.
  EXPECT_EQ(text({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3) + frame("\x0e")),
                  H2Event::headers(ok_trailers(), true)}),
            "status: Internal, message: \"failed to decode Protobuf message: invalid wire type value: "
            "6\", details: [], metadata: " + kEmptyMeta);
}

// One block both opens and ends the stream. Status 0 is still a failure there, since no message
// came; a non-zero status takes its metadata from that same block, without :status and
// grpc-status.
TEST(Judge, HeadersOnlyResponses) {
  EXPECT_EQ(text({H2Event::headers({{":status", "200"}, {"grpc-status", "0"}}, true)}),
            "status: Internal, message: \"Missing response message.\", details: [], metadata: " +
                kEmptyMeta);
  EXPECT_EQ(text({H2Event::headers({{":status", "200"}, {"content-type", "application/grpc"},
                                    {"grpc-status", "12"}},
                                   true)}),
            "status: Unimplemented, message: \"\", details: [], metadata: " + kCtMeta);
  // 17 is one past the highest code. Signs, spaces, leading zeros and an empty value are not
  // normalised, so even "00" gives Unknown and not success.
  for (const char* odd : {"17", "-1", "abc", "01", " 5", "", "-0", "+0", "00", "1 ", "+5"}) {
    Judged r = judge({H2Event::headers({{":status", "200"}, {"grpc-status", odd}}, true)});
    ASSERT_FALSE(r.out.ok) << odd;
    EXPECT_EQ(r.out.status.code, GrpcCode::Unknown) << odd;
  }
  // A refusal with a percent-encoded message, details and metadata.
  Judged r = judge({H2Event::headers({{":status", "200"}, {"content-type", "application/grpc"},
                                   {"grpc-status", "7"},
                                   {"grpc-message", "admin_privileges_required%0Asay %22hi%22 100%"},
                                   {"grpc-status-details-bin", "CAE"}, {"x-extra", "\x01\xff"}},
                                  true)});
  // %0A and %22 are decoded to a newline and a quote, which the text form escapes again; the last
  // % has no two hex digits after it and stays as it is. CAE is base64 for the bytes 8 and 1. The
  // grpc- fields feed the status and are dropped from the metadata, which keeps content-type and
  // x-extra.
  EXPECT_EQ(r.out.status.text(),
            "status: PermissionDenied, message: \"admin_privileges_required\\nsay \\\"hi\\\" 100%\", "
            "details: [8, 1], metadata: MetadataMap { headers: {\"content-type\": "
            "\"application/grpc\", \"x-extra\": \"\\x1\\xff\"} }");
}

TEST(Judge, TrailerStatusAndHttpMapping) {
  // Status in the trailers before any message: the response headers are merged in.
  EXPECT_EQ(text({H2Event::headers(resp(), false),
                  H2Event::headers({{"grpc-status", "9"}, {"grpc-message", "Already Connected"}}, true)}),
            "status: FailedPrecondition, message: \"Already Connected\", details: [], metadata: " +
                kCtMeta);
  // After a message the trailer status stands alone.
  EXPECT_EQ(text({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3)),
                  H2Event::headers({{"grpc-status", "14"}, {"grpc-message", "x"}, {"x-t", "1"}}, true)}),
            "status: Unavailable, message: \"x\", details: [], metadata: MetadataMap { headers: "
            "{\"x-t\": \"1\"} }");
  // Stream end without a message and without a status: HTTP 200 means "missing".
  EXPECT_EQ(text({H2Event::headers(resp(), true)}),
            "status: Internal, message: \"Missing response message.\", details: [], metadata: " +
                kEmptyMeta);

  // HTTP statuses and the code each gives when the stream ends without a grpc-status. 201 shows
  // that a 2xx value other than 200 is no success, even with a complete message received.
  const std::pair<const char*, const char*> http[] = {
      {"400", "Internal"},    {"401", "Unauthenticated"}, {"403", "PermissionDenied"},
      {"404", "Unimplemented"}, {"429", "Unavailable"},   {"502", "Unavailable"},
      {"503", "Unavailable"}, {"504", "Unavailable"},     {"500", "Unknown"}, {"201", "Unknown"}};
  for (auto [st, word] : http) {
    Judged r = judge({H2Event::headers(resp(st), false), H2Event::chunk(frame(kState3), true)});
    ASSERT_FALSE(r.out.ok) << st;
    EXPECT_STREQ(grpc_code_word(r.out.status.code), word) << st;
    EXPECT_EQ(r.out.status.message,
              std::string("grpc-status header missing, mapped from HTTP status code ") + st);
  }
}

TEST(Judge, FrameFaults) {
  // The trailers report success, so a failure returned here can only come from the data.
  const auto with = [](const std::string& data) {
    return text({H2Event::headers(resp(), false), H2Event::chunk(data),
                 H2Event::headers(ok_trailers(), true)});
  };
  // Flag 1 is a legal gRPC value meaning compressed, but resp() announces no grpc-encoding to
  // decompress with.
  EXPECT_EQ(with(frame(kState3, 1)),
            "status: Internal, message: \"protocol error: received message with compressed-flag but "
            "no grpc-encoding was specified\", details: [], metadata: " + kCtMeta);
  EXPECT_EQ(with(frame(kState3, 2)),
            "status: Internal, message: \"protocol error: received message with invalid compression "
            "flag: 2 (valid flags are 0 and 1) while receiving response with status: 200 OK\", "
            "details: [], metadata: " + kCtMeta);
  EXPECT_EQ(text({H2Event::headers(resp("299"), false), H2Event::chunk(frame("", 255))}),
            "status: Internal, message: \"protocol error: received message with invalid compression "
            "flag: 255 (valid flags are 0 and 1) while receiving response with status: 299 "
            "<unknown status code>\", details: [], metadata: " + kCtMeta);
  // 0x1a is field 3 as length-delimited, 0x01 its length, and 0xff a byte that cannot occur in
  // UTF-8. For this first message the response headers are merged into the status, unlike for a
  // bad second one.
  EXPECT_EQ(with(frame("\x1a\x01\xff")),
            "status: Internal, message: \"failed to decode Protobuf message: "
            "StatusResponse.server_id: invalid string value: data is not UTF-8 encoded\", details: "
            "[], metadata: " + kCtMeta);
  // Six of the seven bytes: the whole prefix and one of the two payload bytes, then the end of the
  // stream.
  EXPECT_EQ(text({H2Event::headers(resp(), false), H2Event::chunk(frame(kState3).substr(0, 6), true)}),
            "status: Internal, message: \"protocol error: the stream ended inside a message\", "
            "details: [], metadata: " + kCtMeta);
}

TEST(Judge, SizeLimitJudgedAtThePrefix) {
  // Exactly 4 MiB: a server_id text filling the whole message.
  const std::uint32_t limit = grpc_wire::kMaxReceiveMessage;
  std::string big = "\x1a";
  // One byte goes to the field tag and four to the length, so with a limit of 4194304 the text is
  // 4194299 bytes. Four bytes fit because a varint holds seven bits per byte and the value lies
  // between 2^21 and 2^28.
  const std::uint32_t text_len = limit - 1 - 4;  // a four-byte length varint
  // Varint bytes go out lowest seven bits first, with 0x80 set on all but the last: 4194299
  // becomes fb ff ff 01.
  big.push_back(static_cast<char>((text_len & 0x7f) | 0x80));
  big.push_back(static_cast<char>(((text_len >> 7) & 0x7f) | 0x80));
  big.push_back(static_cast<char>(((text_len >> 14) & 0x7f) | 0x80));
  big.push_back(static_cast<char>(text_len >> 21));
  big.append(text_len, 'a');
  ASSERT_EQ(big.size(), limit);
  Judged ok = judge({H2Event::headers(resp(), false), H2Event::chunk(frame(big)),
                  H2Event::headers(ok_trailers(), true)});
  ASSERT_TRUE(ok.out.ok);
  EXPECT_EQ(ok.reply.server_id.size(), text_len);

  // One byte more is refused as soon as the prefix is in, with no payload yet.
  grpc_wire::ResponseJudge j([](std::string_view, bool) { return std::nullopt; });
  j.feed(H2Event::headers(resp(), false));
  // feed returns true and the outcome can be read at once, without waiting for the announced
  // bytes. The accept-all decoder rules out a decoding error as the cause.
  EXPECT_TRUE(j.feed(H2Event::chunk(prefix_only(limit + 1))));
  EXPECT_EQ(j.outcome().status.text(),
            "status: OutOfRange, message: \"Error, decoded message length too large: found 4194305 "
            "bytes, the limit is: 4194304 bytes\", details: [], metadata: " + kCtMeta);
}

// An unsupported encoding outweighs the grpc-status 5 in the same block. The status then carries
// just the grpc-accept-encoding field and none of the response headers.
TEST(Judge, CompressionAnnouncedInHeaders) {
  EXPECT_EQ(text({H2Event::headers({{":status", "200"}, {"grpc-encoding", "gzip"}, {"grpc-status", "5"}},
                                   false)}),
            "status: Unimplemented, message: \"Content is compressed with `gzip` which isn't "
            "supported\", details: [], metadata: MetadataMap { headers: {\"grpc-accept-encoding\": "
            "\"identity\"} }");
  Judged r = judge({H2Event::headers({{":status", "200"}, {"grpc-encoding", "g\xff"}}, false)});
  EXPECT_EQ(r.out.status.message, "Content is compressed with `[103, 255]` which isn't supported");
  EXPECT_EQ(text({H2Event::headers({{":status", "200"}, {"grpc-encoding", "identity"}}, false),
                  H2Event::chunk(frame(kState3)), H2Event::headers(ok_trailers(), true)}),
            "OK");
}

// An undecodable message overrides a grpc-status of 0. Positions count from zero: o and k are
// bytes 0 and 1, so the %FF sits at 2.
TEST(Judge, StatusMessageThatIsNotUtf8) {
  Judged r = judge({H2Event::headers(resp(), false),
                 H2Event::headers({{"grpc-status", "0"}, {"grpc-message", "ok%FFthen"}}, true)});
  ASSERT_FALSE(r.out.ok);
  EXPECT_EQ(r.out.status.code, GrpcCode::Unknown);
  EXPECT_EQ(r.out.status.message,
            "Error deserializing status message header: invalid UTF-8 at byte 2");
}

TEST(Judge, BrokenExchanges) {
  struct Case {
    std::uint32_t h2;
    const char* word;
  };
  // HTTP/2 error codes and the gRPC code each maps to. 0x0 to 0xd are the standard ones; 0x99
  // covers a code outside them. A reset with 0x0, NO_ERROR, is still a failure because the stream
  // broke off before a reply.
  const Case resets[] = {{0x0, "Internal"},  {0x1, "Internal"},  {0x2, "Internal"},
                         {0x3, "Internal"},  {0x4, "Internal"},  {0x5, "Unknown"},
                         {0x6, "Unknown"},   {0x7, "Unavailable"}, {0x8, "Cancelled"},
                         {0x9, "Internal"},  {0xa, "Internal"},  {0xb, "ResourceExhausted"},
                         {0xc, "PermissionDenied"}, {0xd, "Unknown"}, {0x99, "Unknown"}};
  // A reset marked as following from a GOAWAY. Its own 0x7 would give Unavailable; by_goaway makes
  // the GOAWAY's code count instead.
  H2Event refused = H2Event::of(H2Event::Reset, 0x7);
  refused.by_goaway = true;
  for (const auto& c : resets) {
    Judged r = judge({H2Event::of(H2Event::Reset, c.h2)});
    ASSERT_FALSE(r.out.ok);
    EXPECT_STREQ(grpc_code_word(r.out.status.code), c.word) << c.h2;
    EXPECT_NE(r.out.status.message.find("h2 protocol error"), std::string::npos);
    // A GOAWAY's own code decides, whether it refused the stream or the
    // connection closed after it.
    for (const H2Event& end : {refused, H2Event::of(H2Event::Eof)}) {
      // With 0xb, for example, both endings must give ResourceExhausted, though the first is a 0x7
      // reset and the second a bare Eof, which without a GOAWAY gives Unknown.
      Judged g = judge({H2Event::of(H2Event::GoAway, c.h2), end});
      ASSERT_FALSE(g.out.ok);
      EXPECT_STREQ(grpc_code_word(g.out.status.code), c.word) << "GOAWAY " << c.h2;
      EXPECT_NE(g.out.status.message.find("GOAWAY (" + std::string(grpc_wire::h2_error_name(c.h2)) + ")"),
                std::string::npos)
          << g.out.status.message;
    }
  }
  // The peer's own RST_STREAM after a GOAWAY keeps its code.
  EXPECT_EQ(judge({H2Event::of(H2Event::GoAway, 0xb), H2Event::of(H2Event::Reset, 0x8)}).out.status.code,
            GrpcCode::Cancelled);
  EXPECT_EQ(text({H2Event::of(H2Event::Eof)}),
            "status: Unknown, message: \"transport error\", details: [], metadata: " + kEmptyMeta);
  // Reset after the headers, before a message: the headers are merged in.
  Judged mid = judge({H2Event::headers(resp(), false), H2Event::of(H2Event::Reset, 0x8)});
  EXPECT_EQ(mid.out.status.code, GrpcCode::Cancelled);
  EXPECT_EQ(render_metadata(mid.out.status.metadata), kCtMeta);

  EXPECT_EQ(judge({H2Event::headers(resp(), false), H2Event::of(H2Event::GoAway, 0xb),
                   H2Event::of(H2Event::Eof)})
                .out.status.code,
            GrpcCode::ResourceExhausted);
  EXPECT_EQ(judge({H2Event::headers(resp(), false), H2Event::of(H2Event::Unresponsive, 0, "gone")})
                .out.status.code,
            GrpcCode::Unavailable);
  EXPECT_EQ(text({H2Event::of(H2Event::Deadline, 0, "daemon did not answer within 5000 ms")}),
            "status: DeadlineExceeded, message: \"daemon did not answer within 5000 ms\", details: "
            "[], metadata: " + kEmptyMeta);
  // Events after the outcome change nothing.
  EXPECT_EQ(text({H2Event::headers({{":status", "200"}, {"grpc-status", "0"}}, true),
                  H2Event::of(H2Event::Reset, 0x8)}),
            "status: Internal, message: \"Missing response message.\", details: [], metadata: " +
                kEmptyMeta);
}

TEST(Judge, ManySmallMessagesCostTheirLength) {
  // 200,000 empty messages in one chunk: consumed by offset, not by erasing
  // the front of the buffer once per message (tens of seconds here).
  std::string many = frame(kState3);
  // Each empty message is five zero bytes, so with the first message's seven the chunk is
  // 1,000,007 bytes long. The size limit applies to single messages, so none of this is refused.
  for (int i = 0; i < 200000; ++i) many += frame("");
  const auto t0 = std::chrono::steady_clock::now();
  Judged r = judge({H2Event::headers(resp(), false), H2Event::chunk(many),
                    H2Event::headers(ok_trailers(), true)});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.out.ok);
  EXPECT_EQ(r.reply.state, 3);
  EXPECT_EQ(r.further, 200000);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Judge, Base64Details) {
  // C, A and E stand for 2, 0 and 4: the 18 bits 000010 000000 000100 give 08 and 01, and the two
  // left-over bits are dropped. Padding is optional.
  EXPECT_EQ(grpc_wire::base64_decode("CAE"), std::string("\x08\x01", 2));
  EXPECT_EQ(grpc_wire::base64_decode("CAE="), std::string("\x08\x01", 2));
  EXPECT_EQ(grpc_wire::base64_decode(""), std::string());
  EXPECT_EQ(grpc_wire::base64_decode("C$E="), std::nullopt);
  MetadataMap block;
  block.add("grpc-status", "3");
  block.add("grpc-status-details-bin", "!!");
  // Details that are not base64 come out empty instead of making the whole block unusable.
  EXPECT_EQ(grpc_wire::status_from_block(block).details, "");
}

}  // namespace

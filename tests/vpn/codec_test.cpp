// The hand-written codec against libprotobuf classes of the same definition.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "commands/vpn/vpn_proto.h"
#include "vpndaemon.pb.h"

namespace vp = velmora::vpn_proto;

namespace {

// Reading through unsigned char matters: where char is signed, a byte such as 0xff would be
// negative and index outside the digit table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Takes ints so that values above 0x7f need no cast at the call, and keeps zero bytes, which a
// plain string literal would treat as its end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Also holds encoded_size to the bytes really written, so each request encoded through this helper
// tests both functions.
std::string enc(const vp::ConnectRequest& m) {
  std::string out;
  vp::encode(m, out);
  EXPECT_EQ(out.size(), vp::encoded_size(m));
  return out;
}

TEST(CodecEncode, SmallCasesGiveExactBytes) {
  vp::ConnectRequest abc;
  abc.server_id = "abc";
  abc.protocol = 1;
  // 0a is field 1 with wire type 2 (1 << 3 | 2), 03 the length, 616263 the text; 10 is field 2 as
  // a varint, 01 its value.
  EXPECT_EQ(hex(enc(abc)), "0a036162631001");

  // Fields at their default value are left out, so a default request takes no bytes at all.
  EXPECT_EQ(enc(vp::ConnectRequest{}), "");

  vp::ConnectRequest empty_cfg;
  empty_cfg.server_config.emplace();
  // An optional message that is set but empty still gets its key and a zero length; dropping it
  // would make it read back as absent.
  EXPECT_EQ(hex(enc(empty_cfg)), "1a00");

  vp::ConnectRequest two_empty;
  two_empty.texts_4 = {"", ""};
  // Empty elements of a repeated field are written too, unlike an empty single string, because the
  // receiver would otherwise lose their number and positions.
  EXPECT_EQ(hex(enc(two_empty)), "22002200");

  vp::ConnectRequest neg;
  neg.protocol = -1;
  // A negative int32 is widened to 64 bits first. At 7 bits a byte that takes ten bytes: nine ff
  // for 63 bits, then 01 for the last.
  EXPECT_EQ(hex(enc(neg)), "10ffffffffffffffffff01");

  std::string d;
  vp::encode(vp::DisconnectRequest{true}, d);
  EXPECT_EQ(hex(d), "0801");
  // The encoder appends, so without this the 0801 from above would still be there. The next two
  // calls need no clear, as they must add nothing.
  d.clear();
  vp::encode(vp::DisconnectRequest{false}, d);
  EXPECT_EQ(d, "");
  vp::encode(vp::StatusRequest{}, d);
  EXPECT_EQ(d, "");

  // Appends to what the buffer already holds.
  std::string pre = "xy";
  vp::encode(abc, pre);
  EXPECT_EQ(hex(pre), "7879" "0a036162631001");
}

// Gathers the awkward encodings in one message: negative and extreme numbers, non-ASCII text,
// empty list elements, a sub-message with nothing set, and lengths needing two and three bytes.
// The byte comparison below checks them together, including the sizes of the nested messages that
// contain them.
vp::ConnectRequest full_request() {
  vp::ConnectRequest m;
  m.server_id = "edge-hk-1";
  m.protocol = -7;
  auto& sc = m.server_config.emplace();
  sc.number_1 = 2147483647;
  sc.text_2 = "t\xc3\xa9xt";
  // Spelled as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would not give an int constant.
  sc.number_3 = -2147483647 - 1;
  auto& wg = sc.wireguard.emplace();
  wg.text_1 = "a";
  wg.text_4 = "d";
  // Empty strings on both sides of "x" show that position is kept: if the first were skipped, "x"
  // would arrive at index 0 rather than 1.
  wg.texts_5 = {"", "x", ""};
  wg.number_6 = 6;
  wg.text_7 = "g";
  wg.number_8 = -8;
  wg.texts_9 = {"nine"};
  wg.number_10 = 10;
  wg.number_12 = 12;
  sc.vless_reality.emplace();  // present, all defaults
  auto& tj = sc.trojan.emplace();
  tj.flag_3 = true;
  tj.text_7 = std::string(200, 'z');  // two-byte length
  auto& ov = sc.openvpn.emplace();
  ov.text_2 = "o";
  m.texts_4 = {"", "four"};
  m.flag_5 = true;
  m.texts_6 = {"six"};
  m.number_7 = 7;
  m.config_text = std::string(70000, 'c');  // three-byte length
  m.username = "user";
  m.password = "pa\"ss";
  m.binary_path = "/opt/bin/core";
  return m;
}

// Two checks that need each other. Reading our bytes with libprotobuf shows that each value landed
// in the right field; writing them out again shows that order, omitted defaults and length forms
// agree. The second alone could miss a wrong field number, since a parser may carry unknown fields
// through unchanged.
TEST(CodecEncode, FullRequestMatchesLibprotobufByteForByte) {
  const vp::ConnectRequest m = full_request();
  const std::string ours = enc(m);

  vpndaemon::ConnectRequest ref;
  ASSERT_TRUE(ref.ParseFromString(ours));
  EXPECT_EQ(ref.server_id(), m.server_id);
  EXPECT_EQ(ref.protocol(), -7);
  ASSERT_TRUE(ref.has_server_config());
  const auto& sc = ref.server_config();
  EXPECT_EQ(sc.number_1(), 2147483647);
  EXPECT_EQ(sc.text_2(), "t\xc3\xa9xt");
  EXPECT_EQ(sc.number_3(), -2147483647 - 1);
  ASSERT_TRUE(sc.has_wireguard());
  EXPECT_EQ(sc.wireguard().texts_5_size(), 3);
  EXPECT_EQ(sc.wireguard().texts_5(1), "x");
  EXPECT_EQ(sc.wireguard().number_8(), -8);
  EXPECT_EQ(sc.wireguard().texts_9(0), "nine");
  EXPECT_EQ(sc.wireguard().number_12(), 12);
  EXPECT_TRUE(sc.has_vless_reality());
  EXPECT_TRUE(sc.trojan().flag_3());
  EXPECT_EQ(sc.trojan().text_7(), std::string(200, 'z'));
  EXPECT_EQ(sc.openvpn().text_2(), "o");
  ASSERT_EQ(ref.texts_4_size(), 2);
  EXPECT_EQ(ref.texts_4(0), "");
  EXPECT_TRUE(ref.flag_5());
  EXPECT_EQ(ref.texts_6(0), "six");
  EXPECT_EQ(ref.number_7(), 7);
  EXPECT_EQ(ref.config_text().size(), 70000u);
  EXPECT_EQ(ref.username(), "user");
  EXPECT_EQ(ref.password(), "pa\"ss");
  EXPECT_EQ(ref.binary_path(), "/opt/bin/core");

  // libprotobuf writes fields in number order with the same rules.
  EXPECT_EQ(hex(ref.SerializeAsString()), hex(ours));
}

// Here the reference is built by its setters, not parsed from our output, so the two sides are
// independent. For false, both must give an empty string.
TEST(CodecEncode, DisconnectMatchesLibprotobuf) {
  for (bool f : {false, true}) {
    vpndaemon::DisconnectRequest ref;
    ref.set_force(f);
    std::string ours;
    vp::encode(vp::DisconnectRequest{f}, ours);
    EXPECT_EQ(ours, ref.SerializeAsString());
  }
}

// Each row puts one value at a varint boundary into request fields at the top
// and one level down; libprotobuf's bytes for the same message are the oracle.
// Requests carry int32 (sign-extended: -1 is the 64-bit maximum) and lengths.
TEST(CodecEncode, VarintBoundariesMatchLibprotobuf) {
  // Each varint byte carries 7 bits, so the pairs straddle a change of size: 127 takes one byte
  // and 128 two, 16383 two and 16384 three, 2097151 three and 2097152 four, 268435455 four and
  // 268435456 five.
  const std::int32_t numbers[] = {1,         127,       128,       16383,     16384, 2097151,
                                  2097152,   268435455, 268435456, INT32_MAX, -1,    INT32_MIN};
  for (std::int32_t v : numbers) {
    vp::ConnectRequest m;
    m.protocol = v;
    m.number_7 = v;
    m.server_config.emplace().number_1 = v;
    // Goes through the config made on the line above; a second emplace on server_config would
    // replace it and lose number_1.
    m.server_config->wireguard.emplace().number_6 = v;
    vpndaemon::ConnectRequest ref;
    ref.set_protocol(v);
    ref.set_number_7(v);
    ref.mutable_server_config()->set_number_1(v);
    ref.mutable_server_config()->mutable_wireguard()->set_number_6(v);
    EXPECT_EQ(hex(enc(m)), hex(ref.SerializeAsString())) << v;
  }

  // Text lengths, and nested message lengths (1 key + 1 or 2 length bytes +
  // the text) that land on the same boundaries.
  const std::size_t lengths[] = {127, 128, 16383, 16384, 125, 126, 16380, 16381};
  for (std::size_t n : lengths) {
    vp::ConnectRequest m;
    m.server_id = std::string(n, 's');
    m.config_text = std::string(n, 'c');
    m.server_config.emplace().text_2 = std::string(n, 't');
    m.texts_4 = {std::string(n, 'r')};
    vpndaemon::ConnectRequest ref;
    ref.set_server_id(m.server_id);
    ref.set_config_text(m.config_text);
    ref.mutable_server_config()->set_text_2(m.server_config->text_2);
    ref.add_texts_4(m.texts_4[0]);
    EXPECT_EQ(hex(enc(m)), hex(ref.SerializeAsString())) << n;
  }
}

// The replies carry the 64-bit counters; the same boundaries up to 2^63 and
// the maximum, as libprotobuf writes them.
TEST(CodecDecode, VarintBoundariesFromLibprotobuf) {
  // The steps in size continue here: 2^35 - 1 fits in five bytes and 2^35 needs six, 2^63 - 1
  // fills nine, and 2^63 is the first to need a tenth.
  const std::uint64_t values[] = {127,        128,        16383,            16384,      (1ULL << 35) - 1,
                                  1ULL << 35, 1ULL << 62, (1ULL << 63) - 1, 1ULL << 63, UINT64_MAX};
  for (std::uint64_t v : values) {
    vpndaemon::StatusResponse ref;
    ref.mutable_traffic()->set_bytes_sent(v);
    ref.mutable_traffic()->set_download_speed(v);
    // The signed fields get the same bit pattern: 2^63 becomes the lowest int64 and the 64-bit
    // maximum becomes -1, so ten-byte varints are tested with both signs.
    ref.set_latency_ms(static_cast<std::int64_t>(v));
    vp::StatusResponse m;
    // A decode returns the error text, or nullopt on success, so an empty optional is the good
    // outcome here and in the tests below.
    ASSERT_EQ(vp::decode(ref.SerializeAsString(), m), std::nullopt) << v;
    ASSERT_TRUE(m.traffic) << v;
    EXPECT_EQ(m.traffic->bytes_sent, v);
    EXPECT_EQ(m.traffic->download_speed, v);
    EXPECT_EQ(m.latency_ms, static_cast<std::int64_t>(v));

    vpndaemon::DisconnectResponse dref;
    dref.set_total_bytes_received(v);
    dref.set_session_duration_seconds(static_cast<std::int64_t>(v));
    vp::DisconnectResponse d;
    ASSERT_EQ(vp::decode(dref.SerializeAsString(), d), std::nullopt) << v;
    EXPECT_EQ(d.total_bytes_received, v);
    EXPECT_EQ(d.session_duration_seconds, static_cast<std::int64_t>(v));
  }
}

// The values differ from field to field, with the middle counters running 1 to 4, so two swapped
// fields would show up. The extremes would reveal a 64-bit field cut to 32 bits or read with the
// wrong sign.
TEST(CodecDecode, StatusResponseFromLibprotobuf) {
  vpndaemon::StatusResponse ref;
  ref.set_state(3);
  ref.set_active_protocol(-2);
  ref.set_server_id("edge-sg-1");
  ref.set_server_name("Singapore \xe2\x80\x94 Primary");
  ref.set_server_ip("198.51.100.4");
  ref.set_assigned_ip("10.0.0.2");
  ref.set_interface_name("tun0");
  ref.mutable_connected_since()->set_seconds(-62135596800LL);
  ref.mutable_connected_since()->set_nanos(999999999);
  auto* t = ref.mutable_traffic();
  t->set_bytes_sent(UINT64_MAX);
  t->set_bytes_received(1);
  t->set_packets_sent(2);
  t->set_packets_received(3);
  t->set_upload_speed(4);
  t->set_download_speed(1ULL << 63);
  ref.set_latency_ms(-1);
  ref.set_public_ip("203.0.113.9");
  ref.set_dns_server("1.1.1.1");
  ref.set_kill_switch_active(true);

  vp::StatusResponse m;
  ASSERT_EQ(vp::decode(ref.SerializeAsString(), m), std::nullopt);
  EXPECT_EQ(m.state, 3);
  EXPECT_EQ(m.active_protocol, -2);
  EXPECT_EQ(m.server_id, "edge-sg-1");
  EXPECT_EQ(m.server_name, "Singapore \xe2\x80\x94 Primary");
  EXPECT_EQ(m.server_ip, "198.51.100.4");
  EXPECT_EQ(m.assigned_ip, "10.0.0.2");
  EXPECT_EQ(m.interface_name, "tun0");
  // Stops the test if the sub-message is absent, because the lines below dereference the optional.
  ASSERT_TRUE(m.connected_since);
  EXPECT_EQ(m.connected_since->seconds, -62135596800LL);
  EXPECT_EQ(m.connected_since->nanos, 999999999);
  ASSERT_TRUE(m.traffic);
  EXPECT_EQ(m.traffic->bytes_sent, UINT64_MAX);
  EXPECT_EQ(m.traffic->bytes_received, 1u);
  EXPECT_EQ(m.traffic->packets_sent, 2u);
  EXPECT_EQ(m.traffic->packets_received, 3u);
  EXPECT_EQ(m.traffic->upload_speed, 4u);
  EXPECT_EQ(m.traffic->download_speed, 1ULL << 63);
  EXPECT_EQ(m.latency_ms, -1);
  EXPECT_EQ(m.public_ip, "203.0.113.9");
  EXPECT_EQ(m.dns_server, "1.1.1.1");
  EXPECT_TRUE(m.kill_switch_active);
}

// Covers the two replies that share field names but not field numbers or members; the byte counts
// 10, 20 and 30 differ so that a mix-up is visible.
TEST(CodecDecode, ConnectAndDisconnectResponsesFromLibprotobuf) {
  vpndaemon::ConnectResponse c;
  c.set_success(true);
  c.set_message("Already Connected");
  c.set_state(5);
  c.set_assigned_ip("10.8.0.6");
  c.set_interface_name("wg0");
  c.set_server_id("s");
  c.mutable_connected_at()->set_seconds(1700000000);
  vp::ConnectResponse mc;
  ASSERT_EQ(vp::decode(c.SerializeAsString(), mc), std::nullopt);
  EXPECT_TRUE(mc.success);
  EXPECT_EQ(mc.message, "Already Connected");
  EXPECT_EQ(mc.state, 5);
  EXPECT_EQ(mc.assigned_ip, "10.8.0.6");
  EXPECT_EQ(mc.interface_name, "wg0");
  EXPECT_EQ(mc.server_id, "s");
  ASSERT_TRUE(mc.connected_at);
  EXPECT_EQ(mc.connected_at->seconds, 1700000000);

  vpndaemon::DisconnectResponse d;
  d.set_success(false);
  d.set_message("not connected");
  d.set_state(1);
  d.set_total_bytes_sent(10);
  d.set_total_bytes_received(20);
  d.set_session_duration_seconds(30);
  vp::DisconnectResponse md;
  ASSERT_EQ(vp::decode(d.SerializeAsString(), md), std::nullopt);
  EXPECT_FALSE(md.success);
  EXPECT_EQ(md.message, "not connected");
  EXPECT_EQ(md.state, 1);
  EXPECT_EQ(md.total_bytes_sent, 10u);
  EXPECT_EQ(md.total_bytes_received, 20u);
  EXPECT_EQ(md.session_duration_seconds, 30);
}

TEST(CodecDecode, DefaultsPresenceUnknownFieldsAndRepeats) {
  vp::StatusResponse m;
  ASSERT_EQ(vp::decode("", m), std::nullopt);
  EXPECT_EQ(m.state, 0);
  EXPECT_EQ(m.server_id, "");
  EXPECT_FALSE(m.connected_since);
  EXPECT_FALSE(m.traffic);
  EXPECT_FALSE(m.kill_switch_active);

  // A present but empty sub-message reads as present with zeros.
  ASSERT_EQ(vp::decode(bytes({0x4a, 0x00}), m), std::nullopt);
  ASSERT_TRUE(m.traffic);
  EXPECT_EQ(m.traffic->bytes_sent, 0u);

  // Field 20 as varint, 64-bit, 32-bit, length-delimited and a group is skipped.
  const std::string unknown = bytes({0xa0, 0x01, 0x05,                            // 20 varint
                                     0xa1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8,          // 20 fixed64
                                     0xa5, 0x01, 1, 2, 3, 4,                      // 20 fixed32
                                     0xa2, 0x01, 0x02, 0xff, 0xfe,                // 20 bytes
                                     0xa3, 0x01, 0x08, 0x01, 0xa4, 0x01,          // 20 group
                                     0x08, 0x03});                                // state 3
  vp::StatusResponse u;
  ASSERT_EQ(vp::decode(unknown, u), std::nullopt);
  EXPECT_EQ(u.state, 3);

  // state 3 with bit 32 set keeps the low 32 bits; -1 as ten bytes.
  vp::StatusResponse w;
  // 83 contributes 3, and the fifth byte 10 is shifted by 28 bits, giving 16 × 2^28 = 2^32. The
  // total of 2^32 + 3 is cut down to 3 instead of being rejected.
  ASSERT_EQ(vp::decode(bytes({0x08, 0x83, 0x80, 0x80, 0x80, 0x10}), w), std::nullopt);
  EXPECT_EQ(w.state, 3);
  ASSERT_EQ(vp::decode(bytes({0x50, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), w),
            std::nullopt);
  EXPECT_EQ(w.latency_ms, -1);

  // Later scalars replace, later sub-message records merge.
  vp::StatusResponse r;
  // State arrives as 1 and then 2. Field 9 arrives twice, first with bytes_sent 7 and then with
  // bytes_received 9. If the second record replaced the first, the 7 would be lost. 68 05 is field
  // 13 with the value 5, read as true.
  ASSERT_EQ(vp::decode(bytes({0x08, 0x01, 0x08, 0x02, 0x4a, 0x02, 0x08, 0x07, 0x4a, 0x02, 0x10,
                              0x09, 0x68, 0x05}),
                       r),
            std::nullopt);
  EXPECT_EQ(r.state, 2);
  EXPECT_EQ(r.traffic->bytes_sent, 7u);
  EXPECT_EQ(r.traffic->bytes_received, 9u);
  EXPECT_TRUE(r.kill_switch_active);  // any non-zero varint
}

// Skipping an unknown group means following the groups inside it, so the depth is bounded: 100
// levels pass and 101 fail. The helper writes the start keys of field 20 and then as many end
// keys, so the input is well formed and only its depth can cause the error.
TEST(CodecDecode, NestedGroupsUpToTheLimit) {
  auto groups = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += bytes({0xa3, 0x01});
    for (int i = 0; i < depth; ++i) s += bytes({0xa4, 0x01});
    return s;
  };
  vp::StatusResponse m;
  EXPECT_EQ(vp::decode(groups(100), m), std::nullopt);
  EXPECT_EQ(vp::decode(groups(101), m), "failed to decode Protobuf message: recursion limit reached");
}

// Fixes the exact wording of decode errors. After the common prefix come the message and field
// names, innermost first, as in "Timestamp.seconds: StatusResponse.connected_since:", and then the
// reason. A broken key or unknown field has no name to report, so there the reason stands alone or
// after the enclosing field.
TEST(CodecDecode, FailureTexts) {
  const std::string P = "failed to decode Protobuf message: ";
  struct Case {
    const char* what;
    std::string payload;
    std::string text;
  };
  // Close pairs differ in which limit is hit. In 4a 02 08 81 01 the declared length 2 ends inside
  // a varint that goes on to 01, so the length is exceeded; in 42 02 08 80 the input itself ends,
  // so the varint is invalid. An unclosed group also reports an invalid varint, because the next
  // key is read from nothing. a3 01 opens group 20 while ac 01 closes 21. The text cases are a bad
  // continuation byte, a two-byte zero, U+D800 and U+110000.
  const Case cases[] = {
      {"key of 2^32", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "invalid key value: 4294967296"},
      {"wire type 6", bytes({0x0e}), "invalid wire type value: 6"},
      {"wire type 7", bytes({0x0f}), "invalid wire type value: 7"},
      {"tag 0", bytes({0x00, 0x01}), "invalid tag value: 0"},
      {"varint cut off", bytes({0x08, 0x80}), "StatusResponse.state: invalid varint"},
      {"varint of 11 bytes",
       bytes({0x50, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
       "StatusResponse.latency_ms: invalid varint"},
      {"10th byte above 1",
       bytes({0x50, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
       "StatusResponse.latency_ms: invalid varint"},
      {"key varint cut off", bytes({0x80}), "invalid varint"},
      {"string as varint", bytes({0x18, 0x01}),
       "StatusResponse.server_id: invalid wire type: Varint (expected LengthDelimited)"},
      {"int as fixed64", bytes({0x09, 1, 2, 3, 4, 5, 6, 7, 8}),
       "StatusResponse.state: invalid wire type: SixtyFourBit (expected Varint)"},
      {"int as end group", bytes({0x0c}),
       "StatusResponse.state: invalid wire type: EndGroup (expected Varint)"},
      {"bool as fixed32", bytes({0x6d, 1, 2, 3, 4}),
       "StatusResponse.kill_switch_active: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"sub-message as start group", bytes({0x4b}),
       "StatusResponse.traffic: invalid wire type: StartGroup (expected LengthDelimited)"},
      {"counter as bytes in traffic", bytes({0x4a, 0x03, 0x0a, 0x01, 0x00}),
       "TrafficStats.bytes_sent: StatusResponse.traffic: invalid wire type: LengthDelimited "
       "(expected Varint)"},
      {"string past the end", bytes({0x1a, 0x05, 'a', 'b'}), "StatusResponse.server_id: buffer underflow"},
      {"invalid UTF-8", bytes({0x1a, 0x02, 0xc3, 0x28}),
       "StatusResponse.server_id: invalid string value: data is not UTF-8 encoded"},
      {"overlong UTF-8", bytes({0x22, 0x02, 0xc0, 0x80}),
       "StatusResponse.server_name: invalid string value: data is not UTF-8 encoded"},
      {"surrogate in UTF-8", bytes({0x2a, 0x03, 0xed, 0xa0, 0x80}),
       "StatusResponse.server_ip: invalid string value: data is not UTF-8 encoded"},
      {"above U+10FFFF", bytes({0x32, 0x04, 0xf4, 0x90, 0x80, 0x80}),
       "StatusResponse.assigned_ip: invalid string value: data is not UTF-8 encoded"},
      {"sub-message past the end", bytes({0x4a, 0x05, 0x08, 0x01}), "StatusResponse.traffic: buffer underflow"},
      {"inner field overruns the declared length", bytes({0x4a, 0x02, 0x08, 0x81, 0x01}),
       "StatusResponse.traffic: delimited length exceeded"},
      {"timestamp field overruns the declared length", bytes({0x42, 0x01, 0x08, 0x01, 0x10, 0x05}),
       "StatusResponse.connected_since: delimited length exceeded"},
      {"timestamp seconds cut off", bytes({0x42, 0x02, 0x08, 0x80}),
       "Timestamp.seconds: StatusResponse.connected_since: invalid varint"},
      {"unknown bytes past the end", bytes({0xa2, 0x01, 0x09, 0x00}), "buffer underflow"},
      {"unknown fixed64 past the end", bytes({0xa1, 0x01, 1, 2}), "buffer underflow"},
      {"unknown fixed32 past the end", bytes({0xa5, 0x01, 1}), "buffer underflow"},
      {"unknown group never closed", bytes({0xa3, 0x01, 0x08, 0x01}), "invalid varint"},
      {"end group without start", bytes({0xa4, 0x01}), "unexpected end group tag"},
      {"end group of another field", bytes({0xa3, 0x01, 0xac, 0x01}), "unexpected end group tag"},
      {"unknown group inside traffic", bytes({0x4a, 0x02, 0xbc, 0x01}),
       "StatusResponse.traffic: unexpected end group tag"},
  };
  for (const auto& c : cases) {
    vp::StatusResponse m;
    // Set beforehand to show that a failed decode leaves the caller's message as it was. Rows that
    // fail inside server_id itself would expose a decoder writing straight into the target.
    m.server_id = "kept";
    auto e = vp::decode(c.payload, m);
    ASSERT_TRUE(e.has_value()) << c.what;
    EXPECT_EQ(*e, P + c.text) << c.what;
    EXPECT_EQ(m.server_id, "kept") << c.what << ": no partial message";
  }

  // The other replies name their own fields.
  vp::ConnectResponse cr;
  EXPECT_EQ(vp::decode(bytes({0x12, 0x01, 0xff}), cr),
            P + "ConnectResponse.message: invalid string value: data is not UTF-8 encoded");
  // 3a is field 7 holding two bytes: 10, the key of nanos, and 80, a varint that promises another
  // byte when the input has ended.
  EXPECT_EQ(vp::decode(bytes({0x3a, 0x02, 0x10, 0x80}), cr),
            P + "Timestamp.nanos: ConnectResponse.connected_at: invalid varint");
  vp::DisconnectResponse dr;
  EXPECT_EQ(vp::decode(bytes({0x32, 0x00}), dr),
            P + "DisconnectResponse.session_duration_seconds: invalid wire type: LengthDelimited "
                "(expected Varint)");
}

// Both tables must answer for numbers outside their range, since the values come from a peer: an
// unknown state reads as "disconnected" and an unknown protocol as an empty name. State 5 shares
// the word "connecting" with 2.
TEST(CodeTables, StatesAndProtocols) {
  const std::pair<int, const char*> states[] = {
      {0, "disconnected"}, {1, "disconnected"}, {2, "connecting"},   {3, "connected"},
      {4, "disconnecting"}, {5, "connecting"},  {6, "error"},        {7, "disconnected"},
      {-1, "disconnected"}, {2147483647, "disconnected"}, {-2147483647 - 1, "disconnected"}};
  // Compares the characters; EXPECT_EQ on two const char pointers would compare addresses.
  for (auto [n, w] : states) EXPECT_STREQ(vp::state_word(n), w) << n;
  EXPECT_EQ(vp::conn_state(5), vp::ConnState::Connecting);
  EXPECT_EQ(vp::conn_state(6), vp::ConnState::Error);

  const std::pair<int, const char*> protos[] = {{0, ""},        {1, "wireguard"}, {2, "vless_reality"},
                                                {3, "trojan"},  {4, "openvpn"},   {5, "hysteria2"},
                                                {6, ""},        {-1, ""},         {-2147483647 - 1, ""}};
  for (auto [n, w] : protos) EXPECT_STREQ(vp::protocol_name(n), w) << n;

  EXPECT_EQ(vp::protocol_number(std::string("openvpn")), 4);
  EXPECT_EQ(vp::protocol_number(std::string("hysteria2")), 5);
  // The lookup is exact, with no case folding, trimming or prefix match. The empty name does not
  // map back to 0 either: protocol_name(0) gives "", but "" gives nullopt, as does a missing name.
  for (const char* miss : {"Openvpn", "WIREGUARD", " trojan", "trojan ", "", "vless"})
    EXPECT_EQ(vp::protocol_number(std::string(miss)), std::nullopt) << miss;
  EXPECT_EQ(vp::protocol_number(std::nullopt), std::nullopt);
}

}  // namespace

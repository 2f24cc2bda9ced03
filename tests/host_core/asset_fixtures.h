// Helpers for asset-server tests: Brotli-packed tables built in memory, an
// independent SHA-256 for the CSP hash sources, and a counting nonce source.
#pragma once
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_core/assets.h"

namespace velmora::testing {

// An empty result means that compression failed, since even empty text packs to at least one byte.
inline std::vector<unsigned char> brotli(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  // n goes in as the room available and comes back as the length of the stream, which the resize
  // below relies on.
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                             out.data())) {
    out.clear();
    return out;
  }
  out.resize(n);
  return out;
}

// Owns the compressed bytes the records point into.
class TableBuilder {
 public:
  // The blob is stored first because the record points at the stored copy, not at a temporary. The
  // sizes are the packed length, then the unpacked one.
  TableBuilder& add(const std::string& key, const std::string& raw) {
    blobs_.push_back(brotli(raw));
    table_.files.push_back(AssetRecord{key, blobs_.back().data(), blobs_.back().size(), raw.size()});
    return *this;
  }
  // A record with the given bytes as its "compressed" stream.
  TableBuilder& add_raw_record(const std::string& key, std::vector<unsigned char> stream,
                               std::size_t raw_size) {
    // Neither the stream nor raw_size is checked, so a test can pair broken bytes or a wrong size
    // with a key.
    blobs_.push_back(std::move(stream));
    table_.files.push_back(AssetRecord{key, blobs_.back().data(), blobs_.back().size(), raw_size});
    return *this;
  }
  // The reference and the data pointers in its records are good only while this builder lives,
  // even if the table is copied out.
  EmbeddedAssets& table() { return table_; }

 private:
  std::deque<std::vector<unsigned char>> blobs_;  // deque: addresses stay put
  // Copying a builder copies these pointers as they are, so the copy's records still refer to the
  // original's blobs.
  EmbeddedAssets table_;
};

// With first 5 and step 2 the calls return 5, 7, 9; step 0 repeats one value.
inline std::function<std::uint64_t()> counting_nonces(std::uint64_t first, std::uint64_t step = 1) {
  // The counter is on the heap and shared, so copies of the returned function continue one
  // sequence instead of each restarting it.
  auto next = std::make_shared<std::uint64_t>(first);
  return [next, step] {
    std::uint64_t v = *next;
    *next += step;
    return v;
  };
}

// FIPS 180-4 SHA-256, written apart from the packer so the hashes are checked
// by a second implementation.
inline std::array<std::uint8_t, 32> sha256(const std::string& msg) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = msg;
  // Taken from msg, because the length field must not count the padding.
  const std::uint64_t bits = static_cast<std::uint64_t>(msg.size()) * 8;
  // Padding stops 8 bytes short of a block to leave room for the length. A 3-byte message fills
  // one block; a 56-byte one no longer fits and takes two.
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));
  // n must stay within 1 to 31, since 0 would shift a 32-bit value by 32.
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      // Words are big-endian, and the cast stops a negative char from setting the upper bits.
      for (int j = 0; j < 4; ++j) w[i] = (w[i] << 8) | static_cast<std::uint8_t>(m[off + i * 4 + j]);
    }
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      // These sums rely on unsigned arithmetic wrapping at 32 bits, which is the addition SHA-256
      // uses.
      std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from the last variable to the first, so each one takes its neighbour's old
      // value; another order would overwrite values still needed.
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i) {
    // Each word is written high byte first, whatever the byte order of the host.
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(h[i] >> (24 - j * 8));
  }
  return out;
}

// Output is padded to a multiple of four characters. For a 32-byte digest the last group has two
// bytes, giving 44 characters that end in one "=". Zero bytes give an empty string.
inline std::string base64(const std::uint8_t* p, std::size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<std::uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

// "'sha256-<base64>'"
inline std::string csp_hash(const std::string& bytes) {
  // The hash covers the exact bytes given, so a single changed space or newline yields a different
  // source.
  auto d = sha256(bytes);
  return "'sha256-" + base64(d.data(), d.size()) + "'";
}

inline std::string header(const AssetResponse& r, const std::string& name) {
  // Names are compared with case, and the first match wins if a header is repeated.
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  // A marker instead of an empty string lets a test tell a missing header from one with an empty
  // value.
  return "<absent>";
}

}  // namespace velmora::testing

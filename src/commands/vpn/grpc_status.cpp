/*
 * Turns a gRPC status into one line of text and combines header maps. GrpcStatus::text builds the
 * line from left to right: code word, escaped message, detail bytes as decimal numbers, then the
 * metadata. Messages and header names are escaped as Unicode text, header values byte by byte, and
 * both paths use hex_lower for the numbers. A MetadataMap is a plain ordered list, so find and
 * merge scan it linearly and compare names exactly, case included.
 */
#include "commands/vpn/grpc_status.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/numfmt.h"

namespace velmora {

const char* grpc_code_word(GrpcCode c) {
  static const char* words[] = {"Ok",
                                "Cancelled",
                                "Unknown",
                                "InvalidArgument",
                                "DeadlineExceeded",
                                "NotFound",
                                "AlreadyExists",
                                "PermissionDenied",
                                "ResourceExhausted",
                                "FailedPrecondition",
                                "Aborted",
                                "OutOfRange",
                                "Unimplemented",
                                "Internal",
                                "Unavailable",
                                "DataLoss",
                                "Unauthenticated"};
  const auto i = static_cast<unsigned>(c);
  // The cast to unsigned turns a negative code into a huge number, so this one bound check covers
  // both ends of the table.
  return i < 17 ? words[i] : "Unknown";
}

const std::string* MetadataMap::find(const std::string& name) const {
  for (const auto& e : headers)
    if (e.name == name) return &e.value;
  return nullptr;
}

// With ours a=1, b=2, a=3 and other a=9, c=4 the result is a=9, b=2, c=4: the first a pulls in the
// replacement, the second a finds it taken and adds nothing, and c is appended last.
void MetadataMap::merge(const MetadataMap& other) {
  std::vector<MetadataEntry> out;
  out.reserve(headers.size() + other.headers.size());
  std::vector<bool> taken(other.headers.size(), false);
  auto other_has = [&](const std::string& n) {
    for (const auto& e : other.headers)
      if (e.name == n) return true;
    return false;
  };
  for (const auto& e : headers) {
    if (!other_has(e.name)) {
      out.push_back(e);
      continue;
    }
    // The first of our entries under this name takes all of the other's values.
    for (std::size_t i = 0; i < other.headers.size(); ++i) {
      if (!taken[i] && other.headers[i].name == e.name) {
        out.push_back(other.headers[i]);
        taken[i] = true;
      }
    }
  }
  for (std::size_t i = 0; i < other.headers.size(); ++i)
    if (!taken[i]) out.push_back(other.headers[i]);
  // The list is replaced only here, so the loops above read unchanged entries even when `other` is
  // this same map.
  headers = std::move(out);
}

namespace {

bool needs_unicode_escape(UChar32 c) {
  // The plain space is itself a space separator, so it must be let through before the category
  // switch would escape it.
  if (c == ' ') return false;
  // Combining marks would attach to the character or quote written before them, so they are
  // escaped although their category is not in the list below.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:          // Cc
    case U_FORMAT_CHAR:           // Cf
    case U_SURROGATE:             // Cs
    case U_PRIVATE_USE_CHAR:      // Co
    case U_UNASSIGNED:            // Cn
    case U_LINE_SEPARATOR:        // Zl
    case U_PARAGRAPH_SEPARATOR:   // Zp
    case U_SPACE_SEPARATOR:       // Zs
      return true;
    default:
      return false;
  }
}

// Digits come out lowest first and are then written in reverse: 0x1b stores 'b', '1' and appends
// "1b". The do-while makes zero give "0", there is no padding, and eight digits hold any 32-bit
// value.
void hex_lower(std::string& out, std::uint32_t v) {
  static const char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[v & 0xf];
    v >>= 4;
  } while (v);
  while (n) out.push_back(buf[--n]);
}

}  // namespace

std::string escape_status_message(const std::string& message) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const uint8_t*>(message.data());
  const int32_t len = static_cast<int32_t>(message.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past the sequence and sets `c` negative if it is ill-formed, so the loop advances
    // on bad input too.
    U8_NEXT(s, i, len, c);
    if (c < 0) {  // our texts are valid UTF-8; stay safe regardless
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      // Inside this switch `continue` goes on with the while loop, which skips the Unicode check
      // below.
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_unicode_escape(c)) {
      out += "\\u{";
      hex_lower(out, static_cast<std::uint32_t>(c));
      out += '}';
    } else {
      out.append(message, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  return out;
}

namespace {
std::string escape_header_value(const std::string& v) {
  std::string out = "\"";
  for (unsigned char b : v) {
    if (b == '"') {
      out += "\\\"";
    } else if (b == '\t' || (b >= 32 && b <= 126)) {
      out.push_back(static_cast<char>(b));
    } else {
      out += "\\x";
      hex_lower(out, b);
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string render_metadata(const MetadataMap& m) {
  std::string out = "MetadataMap { headers: {";
  bool first = true;
  for (const auto& e : m.headers) {
    if (!first) out += ", ";
    first = false;
    out += escape_status_message(e.name);
    out += ": ";
    out += e.sensitive ? std::string("Sensitive") : escape_header_value(e.value);
  }
  out += "} }";
  return out;
}

std::string GrpcStatus::text() const {
  std::string out = "status: ";
  out += grpc_code_word(code);
  out += ", message: ";
  out += escape_status_message(message);
  out += ", details: [";
  for (std::size_t i = 0; i < details.size(); ++i) {
    if (i) out += ", ";
    // Going through unsigned char keeps bytes of 0x80 and above at 128 to 255 where char is
    // signed.
    out += to_dec(static_cast<unsigned>(static_cast<unsigned char>(details[i])));
  }
  out += "], metadata: ";
  out += render_metadata(metadata);
  return out;
}

}  // namespace velmora

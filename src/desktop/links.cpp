/*
 * Decides from the text alone whether a link may be opened: control characters are refused first,
 * then the scheme is matched without regard to case, and web links must also name a host.
 */
#include "desktop/links.h"

#include <cstddef>

namespace velmora {
namespace {

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fail the test.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = url.substr(0, colon), rest = url.substr(colon + 1);
  if (ascii_ieq(scheme, "mailto")) return !rest.empty();
  if (!ascii_ieq(scheme, "http") && !ascii_ieq(scheme, "https")) return false;
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The host follows the last @: user@example leaves example, while user@ leaves nothing and :80
  // has no host, so both are refused.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

}  // namespace velmora

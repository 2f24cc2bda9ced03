/*
 * Decides by comparing text, without parsing the URL, whether an address is the app's own; the
 * match is exact, so a scheme in capitals is refused.
 */
#include "host_core/origin.h"

namespace velmora {

bool is_app_origin_uri(std::string_view uri) {
  constexpr std::string_view origin = "velmora://app";
  if (uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  // Not "velmora://app.other" nor "velmora://app:1" nor "velmora://app@x".
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool navigation_allowed(std::string_view uri) {
  return is_app_origin_uri(uri) || uri == "about:blank";
}

}  // namespace velmora

// Which URLs count as our own page: the scheme and host the asset server
// answers, velmora://app.
#pragma once
#include <string_view>

namespace velmora {

// The URL's origin is exactly velmora://app (any path, query or fragment).
bool is_app_origin_uri(std::string_view uri);

// Whether a frame may load `uri`: our origin, or the empty documents that
// inherit their parent's origin (about:blank, about:srcdoc).
bool navigation_allowed(std::string_view uri);

}  // namespace velmora

// Which URLs count as our own page: the scheme and host the asset server
// answers, velmora://app.
#pragma once
#include <string_view>

namespace velmora {

// The URL's origin is exactly velmora://app (any path, query or fragment).
bool is_app_origin_uri(std::string_view uri);

// Whether the view may load `uri`: our origin, or the empty document. Never
// about:srcdoc, which only a frame loads (the page has none).
bool navigation_allowed(std::string_view uri);

}  // namespace velmora

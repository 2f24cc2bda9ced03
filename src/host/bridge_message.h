// How the WebKit side reads a page message for the page bridge: its `args`
// apart, as the JSON text JavaScriptCore makes of them with their long texts
// apart as bytes, so that the UI thread neither escapes nor parses a request
// body (a task's arguments are put together and parsed on its thread).
#pragma once
#include <jsc/jsc.h>

#include <cstddef>
#include <optional>
#include <string>

#include "host_core/page_bridge.h"

namespace velmora {

// The reply's text for the message `value`, a call or a piece of a call's
// long text (in the signal's context `ctx`, which it may change: the value
// is WebKit's copy for the signal).
std::string read_bridge_message(PageBridge& bridge, JSCContext* ctx, JSCValue* value,
                                bool view_on_our_origin);

// A message's `args` (in the signal's context `ctx`) as JSON text, with
// their texts of `long_units` UTF-16 units or more apart as UTF-8 bytes;
// none when they have no JSON form.
std::optional<ArgsText> read_args_text(JSCContext* ctx, JSCValue* args,
                                       std::size_t long_units = kLongArgUnits);

}  // namespace velmora

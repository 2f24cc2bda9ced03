// How the WebKit side reads a page message for the page bridge: its `args`
// apart, as the JSON text JavaScriptCore makes of them, so that the UI thread
// parses no request body (a task's arguments are parsed on its thread).
#pragma once
#include <jsc/jsc.h>

#include <string>

#include "host_core/page_bridge.h"

namespace velmora {

// The reply's text for the message `value` (in the signal's context `ctx`,
// which it may change: the value is WebKit's copy for the signal).
std::string read_bridge_message(PageBridge& bridge, JSCContext* ctx, JSCValue* value,
                                bool view_on_our_origin);

}  // namespace velmora

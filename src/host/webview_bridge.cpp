// The WebKit side of the page bridge. A message is answered through WebKit's
// reply only while WebKit is still in the signal that brought it: the reply's
// value has to be built in the JS context WebKit made for the message, and
// WebKit releases that context on its own schedule. Kept across a long call
// and used afterwards (or replaced by a context of our own), it corrupted the
// UI process's heap. An answer that comes later goes to the host script by
// the call's id, as a plain string argument: nothing of JSC's is held between
// the message and the answer.
#include <algorithm>
#include <cstring>
#include <memory>

#include "host/app_window.h"
#include "host/bridge_message.h"
#include "host_core/origin.h"
#include "host_core/owned_bytes.h"
#include "os/heap.h"

namespace velmora {
namespace {

bool shows_our_origin(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && is_app_origin_uri(uri);
}

// The two points where an envelope text leaves for the page.
void answer_in_signal(JSCContext* ctx, WebKitScriptMessageReply* reply, std::string text) {
  // The envelope goes back as its JSON text, which the page parses: a value
  // built here would be copied to the page's process through a dictionary
  // that loses the records' key order.
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  // JavaScriptCore has its own copy now: ours goes before WebKit writes the
  // message, so that a large answer is not held three times at once.
  std::string().swap(text);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

class WebViewSeam final : public BridgeView {
 public:
  explicit WebViewSeam(GtkApp::Window* w) : w_(w) {}

  void settle(const std::string& id, std::string envelope, const std::string& mark) override {
    // A page of another origin never gets answers meant for ours.
    if (!w_->view || !shows_our_origin(w_->view)) return;
    std::vector<GVariant*> pieces;
    if (mark.empty()) pieces.push_back(string_variant_taking(std::move(envelope)));
    else pieces = string_variants_cut_at_nul(std::move(envelope));
    // WebKit runs the calls in the order they are made.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      call(kBridgePieceCall, {{"id", g_variant_new_string(id.c_str())}, {"piece", pieces[i]}});
    call(kBridgeSettleCall, {{"id", g_variant_new_string(id.c_str())},
                             {"envelope", pieces.back()},
                             {"mark", g_variant_new_string(mark.c_str())}});
    if (!mark.empty()) hand_back_later();
  }

  ~WebViewSeam() override {
    if (hand_back_) g_source_remove(hand_back_);
  }

 private:
  void call(const char* body, std::initializer_list<std::pair<const char*, GVariant*>> args) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : args) g_variant_builder_add(&b, "{sv}", name, value);
    // Ours to drop: WebKit reads the arguments but does not take the floating
    // reference, so each answer's text stayed in memory for good.
    GVariant* held = g_variant_ref_sink(g_variant_builder_end(&b));
    webkit_web_view_call_async_javascript_function(w_->view, body, -1, held, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    g_variant_unref(held);
  }

  // The answer's freed blocks stay in the heap for the next large answer
  // of a burst (see os/heap.h); once none has come for a while, the heap
  // goes back to its size before them.
  void hand_back_later() {
    if (hand_back_) g_source_remove(hand_back_);
    hand_back_ = g_timeout_add(kHandBackAfterMs, [](gpointer self) -> gboolean {
      static_cast<WebViewSeam*>(self)->hand_back_ = 0;
      hand_back_freed_blocks();
      return G_SOURCE_REMOVE;
    }, this);
  }

  static constexpr guint kHandBackAfterMs = 2000;
  GtkApp::Window* w_;
  guint hand_back_ = 0;
};

// The value's JSON text, none when it has no JSON form.
std::unique_ptr<char, decltype(&g_free)> to_json_text(JSCContext* ctx, JSCValue* v) {
  char* text = jsc_value_to_json(v, 0);
  if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
  return {text, g_free};
}

using JscRef = std::unique_ptr<JSCValue, void (*)(JSCValue*)>;
JscRef jsc_ref(JSCValue* v) {
  return {v, [](JSCValue* p) {
            if (p) g_object_unref(p);
          }};
}

// What a call's bound may read of its arguments (a request's time limit),
// without their long texts: two levels of members, with numbers, flags and
// nulls as they are, a text as "", a list or record below as an empty one, a
// long list as its first elements.
json bound_view(JSCContext* ctx, JSCValue* v, int levels) {
  constexpr std::size_t kListHead = 64;
  if (jsc_value_is_string(v)) return "";
  if (jsc_value_is_array(v)) {
    json out = json::array();
    if (levels == 0) return out;
    JscRef length = jsc_ref(jsc_value_object_get_property(v, "length"));
    const std::size_t n = static_cast<std::size_t>(std::max(0, jsc_value_to_int32(length.get())));
    for (std::size_t i = 0; i < std::min(n, kListHead); ++i) {
      JscRef e = jsc_ref(jsc_value_object_get_property_at_index(v, static_cast<guint>(i)));
      out.push_back(jsc_value_is_undefined(e.get()) ? json(nullptr)
                                                    : bound_view(ctx, e.get(), levels - 1));
    }
    if (n > kListHead) out.push_back(nullptr);  // longer than any list read here
    return out;
  }
  if (jsc_value_is_object(v)) {
    json out = json::object();
    if (levels == 0) return out;
    char** names = jsc_value_object_enumerate_properties(v);
    for (char** name = names; name && *name; ++name) {
      JscRef e = jsc_ref(jsc_value_object_get_property(v, *name));
      if (!jsc_value_is_undefined(e.get())) out[*name] = bound_view(ctx, e.get(), levels - 1);
    }
    g_strfreev(names);
    return out;
  }
  // A number, a flag or null: a few bytes of JSON.
  auto text = to_json_text(ctx, v);
  json out = text ? json::parse(text.get(), nullptr, /*allow_exceptions=*/false) : json();
  return out.is_discarded() ? json() : out;
}

// Run in the signal's context on a message's `args`: their JSON text with
// each long text named by a placeholder, then those texts. JSON.stringify
// hands its replacer the values in the order it writes them. A text with a
// lone surrogate stays: it has no UTF-8 form (JavaScriptCore's conversion
// drops it silently), and the parse refuses it by name.
constexpr const char* kArgsApartWalk = R"JS((function (args, mark, least) {
  const texts = [];
  const skeleton = JSON.stringify(args, function (key, v) {
    if (typeof v !== 'string' || v.length < least || typeof v.isWellFormed !== 'function' ||
        !v.isWellFormed()) return v;
    texts.push(v);
    return '\u0000' + mark + ':' + (texts.length - 1);
  });
  return typeof skeleton === 'string' ? [skeleton, ...texts] : null;
}))JS";

std::shared_ptr<const char> bytes_of(GBytes* b, std::size_t& size) {
  if (!b) return nullptr;
  gsize n = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
  size = n;
  // An empty GBytes may have no data at all.
  static const char kNone = 0;
  return std::shared_ptr<const char>(p ? p : &kNone, [b](const char*) { g_bytes_unref(b); });
}

// A message with arguments is read apart: its `args` member as JSON text,
// kept as it is for the command's own thread, and the rest as a small text
// of its own. None: the message is read whole.
std::optional<std::string> read_apart(PageBridge& bridge, JSCContext* ctx, JSCValue* value,
                                      bool view_on_our_origin) {
  if (!jsc_value_is_object(value) || jsc_value_is_array(value) ||
      !jsc_value_object_has_property(value, "args"))
    return std::nullopt;
  JscRef args = jsc_ref(jsc_value_object_get_property(value, "args"));
  if (!args || jsc_value_is_undefined(args.get())) return std::nullopt;
  std::optional<ArgsText> text = read_args_text(ctx, args.get());
  if (!text) return std::nullopt;
  const json bound_args = bound_view(ctx, args.get(), 2);
  // The message is WebKit's copy for this signal: taking its arguments out
  // leaves the page's own untouched.
  if (!jsc_value_object_delete_property(value, "args")) return std::nullopt;
  auto head = to_json_text(ctx, value);
  // With no JSON form for the rest, the whole has none either.
  if (!head || head.get()[0] != '{') return bridge.on_message(std::nullopt, view_on_our_origin);
  return bridge.on_split_message(head.get(), std::move(text), bound_args, view_on_our_origin);
}

}  // namespace

std::optional<ArgsText> read_args_text(JSCContext* ctx, JSCValue* args, std::size_t long_units) {
  std::string mark = random_bridge_key();
  JscRef walk = jsc_ref(jsc_context_evaluate(ctx, kArgsApartWalk, -1));
  JscRef out = jsc_ref(nullptr);
  if (walk && jsc_value_is_function(walk.get()))
    out = jsc_ref(jsc_value_function_call(walk.get(), JSC_TYPE_VALUE, args, G_TYPE_STRING,
                                          mark.c_str(), G_TYPE_DOUBLE,
                                          static_cast<double>(long_units), G_TYPE_NONE));
  if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
  if (out && jsc_value_is_array(out.get())) {
    JscRef first = jsc_ref(jsc_value_object_get_property_at_index(out.get(), 0));
    JscRef length = jsc_ref(jsc_value_object_get_property(out.get(), "length"));
    const int n = jsc_value_to_int32(length.get());
    if (first && jsc_value_is_string(first.get()) && n >= 1) {
      // JSON escapes a NUL: the text holds none.
      char* skeleton = jsc_value_to_string(first.get());
      const std::size_t size = std::strlen(skeleton);
      std::vector<ArgsText::Bytes> apart;
      bool taken = true;
      for (int i = 1; i < n && taken; ++i) {
        JscRef t = jsc_ref(jsc_value_object_get_property_at_index(out.get(), static_cast<guint>(i)));
        // As bytes: a NUL in the text stays in it.
        ArgsText::Bytes b;
        b.data = bytes_of(jsc_value_to_string_as_bytes(t.get()), b.size);
        taken = b.data != nullptr;
        apart.push_back(std::move(b));
      }
      if (taken)
        return args_apart(std::shared_ptr<const char>(skeleton, g_free), size, std::move(mark),
                          std::move(apart));
      g_free(skeleton);
    }
  }
  // The walk failed where JSON's own text may not: that text, whole.
  auto whole = to_json_text(ctx, args);
  if (!whole) return std::nullopt;
  ArgsText text;
  text.size = std::strlen(whole.get());
  text.data = std::shared_ptr<const char>(whole.release(), g_free);
  return text;
}

namespace {

// A piece of a call's long text ({piece, text, id, key}, no `cmd`): its text
// is taken as bytes, the rest as JSON. None: not a piece.
std::optional<std::string> read_piece(PageBridge& bridge, JSCContext* ctx, JSCValue* value,
                                      bool view_on_our_origin) {
  if (!jsc_value_is_object(value) || jsc_value_is_array(value) ||
      !jsc_value_object_has_property(value, "piece") || jsc_value_object_has_property(value, "cmd"))
    return std::nullopt;
  JscRef text = jsc_ref(jsc_value_object_get_property(value, "text"));
  if (!text || !jsc_value_is_string(text.get())) return std::nullopt;
  ArgsText::Bytes bytes;
  bytes.data = bytes_of(jsc_value_to_string_as_bytes(text.get()), bytes.size);
  if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
  if (!bytes.data || !jsc_value_object_delete_property(value, "text")) return std::nullopt;
  auto head = to_json_text(ctx, value);
  if (!head) return std::nullopt;
  return bridge.on_piece(head.get(), std::move(bytes), view_on_our_origin);
}

}  // namespace

std::string read_bridge_message(PageBridge& bridge, JSCContext* ctx, JSCValue* value,
                                bool view_on_our_origin) {
  if (jsc_value_is_undefined(value)) return bridge.on_message(std::nullopt, view_on_our_origin);
  if (auto answer = read_piece(bridge, ctx, value, view_on_our_origin)) return std::move(*answer);
  if (auto answer = read_apart(bridge, ctx, value, view_on_our_origin)) return std::move(*answer);
  // JSON keeps a NUL inside a text as \u0000: the bridge sees every id whole.
  std::optional<std::string> text;
  if (auto json_text = to_json_text(ctx, value)) text = std::string(json_text.get());
  return bridge.on_message(text, view_on_our_origin);
}

namespace {

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  JSCContext* ctx = value ? jsc_value_get_context(value) : nullptr;
  if (!ctx || !w->bridge) {
    // Nothing to build a reply in: WebKit gave no value at all.
    webkit_script_message_reply_return_error_message(reply, bad_message_text().c_str());
    return TRUE;
  }
  answer_in_signal(ctx, reply,
                   read_bridge_message(*w->bridge, ctx, value, shows_our_origin(w->view)));
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkApp::Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && w->bridge) w->bridge->document_changed();
}

}  // namespace

Status attach_page_bridge(GtkApp::Window* w, WebKitUserContentManager* ucm) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora",
                                                                                nullptr))
    return err("the script-message handler could not be registered");
  w->bridge_view = std::make_unique<WebViewSeam>(w);
  GtkApp* app = w->app;
  w->bridge = std::make_unique<PageBridge>(
      app->routes(), w->label, *w->bridge_view,
      [app](std::function<void()> fn) { app->run_on_ui(std::move(fn)); });
  g_signal_connect(ucm, "script-message-with-reply-received::velmora",
                   G_CALLBACK(on_bridge_message), w);
  WebKitUserScript* script = webkit_user_script_new(
      w->bridge->host_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  return ok_status();
}

void watch_page_documents(GtkApp::Window* w) {
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
}

}  // namespace velmora

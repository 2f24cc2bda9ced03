/*
 * Serves the app's own URI scheme to its web views. register_app_scheme ties the scheme to a web
 * context with the GtkApp as callback data; each request then reaches on_scheme_request, which has
 * serve_asset build an AssetResponse and carries its status, body and headers into a WebKit
 * response. No destroy callback is given, so the GtkApp must outlive that context's requests.
 */
#include <libsoup/soup.h>

#include "host/app_window.h"
#include "host_core/assets.h"
#include "host_core/origin.h"
#include "host_core/owned_bytes.h"

namespace velmora {
namespace {

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const AppContext& ctx = app->context();
  AssetResponse r;
  if (ctx.assets) {
    r = serve_asset(*ctx.assets, ctx.policy, uri ? uri : "", random_nonce);
  } else {
    r.status = 500;
    r.status_text = "Internal Server Error";
    r.content_type = "text/plain";
    r.body = "no assets";
  }
  // Read before the body is moved out below: a moved-from string no longer tells the length.
  const gsize len = r.body.size();
  // The stream reads the answer's own buffer: no copy of the file.
  GBytes* bytes = asset_bytes_taking(std::move(r.body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status),
                                        r.status_text.empty() ? nullptr : r.status_text.c_str());
  if (!r.content_type.empty())
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type also as a header, or the page's fetch does not see it.
  if (!r.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  // Appended rather than replaced, so a name listed twice goes out twice.
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // The request now holds the response and the response holds the stream, so only our own
  // references go.
  g_object_unref(resp);
  g_object_unref(stream);
}

}  // namespace

void register_app_scheme(WebKitWebContext* ctx, GtkApp* app) {
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, on_scheme_request, app, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
}

}  // namespace velmora

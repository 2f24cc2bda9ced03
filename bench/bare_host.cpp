// The yardstick for the start-up and bridge benchmarks: a bare GTK 3 +
// WebKitGTK 4.1 window that loads a built page from memory and answers one
// script-message handler, "echo", with the message itself. Nothing else: no
// permission check, no JSON, no policy header, no tray, no managed state.
//
//   bare_host <page-dir> [--automation]
//
// Every file of <page-dir> is read into memory before the window exists and
// served as-is from bare://app/ ("/" is index.html). With --automation,
// WebKitWebDriver can drive the window, the same way it drives the app.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

// Filled only by load_page before gtk_init and never changed afterwards, so pointers into its
// strings stay valid for the streams that read them.
std::map<std::string, std::string> g_files;  // "/assets/x.js" -> bytes
WebKitWebView* g_view = nullptr;

// Looks only at the last extension, case-sensitively: "/assets/x.js" gives ".js" and
// "text/javascript", while "/x.JS" falls back to "application/octet-stream".
const char* content_type(const std::string& path) {
  static const std::map<std::string, const char*> types = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},   {".txt", "text/plain"}};
  auto it = types.find(std::filesystem::path(path).extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

void load_page(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The key has to equal the request path: with dir "dist", "dist/assets/x.js" is stored as
    // "/assets/x.js", always with forward slashes.
    g_files["/" + std::filesystem::relative(e.path(), dir).generic_string()] = std::move(bytes);
  }
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = g_files.find(path);
  // An unknown path such as "/settings" gets the index page, as a client-side route needs. The
  // type below comes from it->first, so that answer goes out as text/html whatever extension was
  // asked for.
  if (it == g_files.end()) it = g_files.find("/index.html");
  if (it == g_files.end()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    // The request does not take over the error, so it is freed here.
    g_error_free(e);
    return;
  }
  // The bytes live as long as the process.
  GInputStream* body = g_memory_input_stream_new_from_data(it->second.data(),
                                                           static_cast<gssize>(it->second.size()),
                                                           nullptr);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(it->second.size()));
  webkit_uri_scheme_response_set_content_type(resp, content_type(it->first));
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // The response holds its own reference to the stream, and the request its own to the response,
  // so both local references are dropped.
  g_object_unref(resp);
  g_object_unref(body);
}

// Answers the promise that postMessage returned in the page; the same JSCValue goes back without
// being converted here.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  // The bridge benchmark's page hands in its figures as {bench_report: ...}.
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "bench_report")) {
    JSCValue* report = jsc_value_object_get_property(value, "bench_report");
    char* text = jsc_value_to_json(report, 0);
    std::printf("%s\n", text ? text : "null");
    // Piped stdout is block-buffered, so without the flush a reader would not see the line until
    // exit.
    std::fflush(stdout);
    g_free(text);
    g_object_unref(report);
    gtk_main_quit();
  }
  // A report is echoed too: gtk_main_quit only tells the loop to stop, and this callback still
  // runs to its end.
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// Hands the automation session the one existing view, so the driver works on the window already on
// screen.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-host");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_host <page-dir> [--automation]\n");
    return 2;
  }
  // The flag counts only as the second argument; anything else there is ignored.
  const bool automation = argc > 2 && std::strcmp(argv[2], "--automation") == 0;
  load_page(argv[1]);
  gtk_init(nullptr, nullptr);

  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  // The page then counts as a secure context, and CORS-mode fetches such as module scripts may use
  // the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(sec, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "bare");
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  // The "::echo" detail limits the callback to messages posted to that handler name.
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  // These three properties can be set only at construction, so the context and manager must exist
  // first.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the manager.
  g_object_unref(ucm);
  // Emitted when the page calls window.close(). The unary plus turns the lambda into the plain
  // function pointer that G_CALLBACK can cast.
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }),
                   nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Bare host");
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g_view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Only starts the load; on_scheme_request answers once gtk_main is running.
  webkit_web_view_load_uri(g_view, "bare://app/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

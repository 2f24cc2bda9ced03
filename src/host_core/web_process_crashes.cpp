/*
 * Decides between reloading and giving up after a web process death, and builds the page for the
 * second case. WebProcessCrashes keeps the recent death times in a queue, oldest first, which
 * relies on callers passing times that do not go backwards. crash_page_html shares no state with
 * it and takes the count as an argument.
 */
#include "host_core/web_process_crashes.h"

namespace velmora {

WebProcessCrashes::Next WebProcessCrashes::died(Clock::time_point now) {
  // The new death counts itself. With limit 3 and a one-minute window, deaths at 0, 30 and 59 s
  // reach the limit; a third at 60 s instead drops the first and reloads.
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  return static_cast<int>(recent_.size()) >= limit_ ? Next::ShowCrashPage : Next::Reload;
}

namespace {

// Quotes are escaped as well, since the result also goes inside a double-quoted attribute.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string crash_page_html(const std::string& title, int deaths, const std::string& start_uri) {
  const std::string t = escaped(title);
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>" + t +
         "</title><style>"
         "html,body{height:100%;margin:0}"
         "body{display:flex;align-items:center;justify-content:center;background:#0f1020;"
         "color:#e6e6f0;font:15px/1.5 system-ui,sans-serif}"
         "main{max-width:30em;padding:2em;text-align:center}"
         "h1{font-size:1.4em;margin:0 0 .6em}"
         "button{margin-top:1.2em;padding:.6em 1.6em;border:0;border-radius:8px;"
         "background:#6c5ce7;color:#fff;font:inherit;font-weight:600;cursor:pointer}"
         "button:focus,button:hover{background:#7d6ff0}"
         "</style></head><body><main id=\"crash-page\">"
         "<h1>" + t + " stopped working</h1>"
         "<p>The window's page ended unexpectedly " + std::to_string(deaths) +
         " times within a minute, so it is not started again on its own. "
         "The connection and the rest of the app keep running.</p>"
         "<form method=\"get\" action=\"" + escaped(start_uri) +
         "\"><button id=\"reload\" type=\"submit\" autofocus>Reload</button></form>"
         "</main></body></html>\n";
}

}  // namespace velmora

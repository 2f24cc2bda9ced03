#include "app/theme.h"

#include <cstdlib>
#include <string_view>

#include "common/log.h"
#include "common/utf8.h"
#include "host/process.h"

namespace velmora {

static bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
static bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string dark_variant(const std::string& earlier) {
  if (earlier.empty()) return "Adwaita:dark";
  if (starts_with(earlier, "Yaru")) return "Yaru-dark";
  if (starts_with(earlier, "Adwaita")) return "Adwaita:dark";
  if (ends_with(earlier, "-dark") || ends_with(earlier, ":dark")) return earlier;
  return earlier + ":dark";
}

std::string earlier_from_gsettings(const std::optional<std::string>& output) {
  if (!output || !is_valid_utf8(*output)) return "";
  const std::string& s = *output;
  // White space as Unicode defines it (the multi-byte blanks too).
  static const char* const kBlanks[] = {
      " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  size_t b = 0, e = s.size();
  for (bool again = true; again && b < e;) {
    again = false;
    for (const char* w : kBlanks) {
      std::string_view bw(w);
      if (e - b >= bw.size() && std::string_view(s).substr(b, bw.size()) == bw) {
        b += bw.size();
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again && e > b;) {
    again = false;
    for (const char* w : kBlanks) {
      std::string_view bw(w);
      if (e - b >= bw.size() && std::string_view(s).substr(e - bw.size(), bw.size()) == bw) {
        e -= bw.size();
        again = true;
        break;
      }
    }
  }
  while (b < e && s[b] == '\'') ++b;
  while (e > b && s[e - 1] == '\'') --e;
  return s.substr(b, e - b);
}

ThemeChoice choose_gtk_theme(const std::optional<std::string>& env,
                             const std::function<std::optional<std::string>()>& gsettings) {
  ThemeChoice c;
  if (env && is_valid_utf8(*env)) {
    c.earlier = *env;
  } else {
    c.earlier = earlier_from_gsettings(gsettings ? gsettings() : std::nullopt);
  }
  c.value = dark_variant(c.earlier);
  return c;
}

std::string debug_quoted(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string theme_line(const ThemeChoice& c) {
  return "GTK_THEME set to: " + c.value + " (was: " + debug_quoted(c.earlier) + ")";
}

std::optional<std::string> run_gsettings_theme_query() {
  auto r = run_process({"gsettings", "get", "org.gnome.desktop.interface", "gtk-theme"});
  if (!r) return std::nullopt;
  return r->out;
}

bool apply_gtk_theme() {
  std::optional<std::string> env;
  if (const char* v = std::getenv("GTK_THEME")) env = std::string(v);
  ThemeChoice c = choose_gtk_theme(env, run_gsettings_theme_query);
  if (::setenv("GTK_THEME", c.value.c_str(), 1) != 0) return false;
  native_log(theme_line(c));
  return true;
}

}  // namespace velmora

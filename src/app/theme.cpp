/*
 * Settles the GTK theme for the process: the name comes from GTK_THEME or, failing that, from a
 * gsettings query, is mapped to a dark variant and is written back to the environment. The choice
 * takes its inputs as arguments, so it can be made without touching the environment or starting a
 * program.
 */
#include "app/theme.h"

#include <cstdlib>
#include <string_view>

#include "common/log.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "os/process.h"

namespace velmora {

static bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
static bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The two families are matched before the suffixes, so "Yaru-blue-dark" becomes "Yaru-dark", while
// "Arc-dark" stays and "Arc" becomes "Arc:dark". A value made here maps to itself, so a second
// pass changes nothing.
std::string dark_variant(const std::string& earlier) {
  if (earlier.empty()) return "Adwaita:dark";
  if (starts_with(earlier, "Yaru")) return "Yaru-dark";
  if (starts_with(earlier, "Adwaita")) return "Adwaita:dark";
  if (ends_with(earlier, "-dark") || ends_with(earlier, ":dark")) return earlier;
  return earlier + ":dark";
}

// White space goes first, since a final newline would hide the closing quote: "'Arc'\n" gives
// "Arc". Empty stands for no usable answer.
std::string earlier_from_gsettings(const std::optional<std::string>& output) {
  if (!output || !is_valid_utf8(*output)) return "";
  std::string_view t = trim_white(*output);
  size_t b = 0, e = t.size();
  while (b < e && t[b] == '\'') ++b;
  while (e > b && t[e - 1] == '\'') --e;
  return std::string(t.substr(b, e - b));
}

ThemeChoice choose_gtk_theme(const std::optional<std::string>& env,
                             const std::function<std::optional<std::string>()>& gsettings) {
  ThemeChoice c;
  if (env && is_valid_utf8(*env)) {
    // A variable that is set but empty counts as an answer: gsettings is not asked and the result
    // is "Adwaita:dark".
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
  // Unsigned, so that bytes from 0x80 up are not taken for control characters and UTF-8 text
  // passes through unchanged.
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
  auto r = run_process({"gsettings", "get", "org.gnome.desktop.interface", "gtk-theme"}, kToolBound);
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

// The dark GTK theme chosen at start, before the toolkit reads GTK_THEME.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace velmora {

struct ThemeChoice {
  std::string value;    // the new GTK_THEME
  std::string earlier;  // what it was derived from
};

// The dark variant for an earlier theme name (the choice table).
std::string dark_variant(const std::string& earlier);

// Cleans gsettings output: surrounding white space, then every leading and
// trailing single quote. Invalid UTF-8 (or no output) gives "".
std::string earlier_from_gsettings(const std::optional<std::string>& output);

// `env`: GTK_THEME as found (none when unset). `gsettings`: runs
// `gsettings get org.gnome.desktop.interface gtk-theme` and answers its
// standard output, or none when it cannot run; only called when needed.
ThemeChoice choose_gtk_theme(const std::optional<std::string>& env,
                             const std::function<std::optional<std::string>()>& gsettings);

// The text between double quotes with backslash escapes for '"', '\\' and
// control characters.
std::string debug_quoted(const std::string& s);

// "GTK_THEME set to: {value} (was: {earlier quoted})" (without the tag).
std::string theme_line(const ThemeChoice& c);

// Runs the real gsettings through the process runner.
std::optional<std::string> run_gsettings_theme_query();

// The whole step: choose, setenv, write the line. Returns false when the
// variable cannot be written.
bool apply_gtk_theme();

}  // namespace velmora

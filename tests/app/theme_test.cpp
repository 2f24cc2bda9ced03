#include "app/theme.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/scoped_env.h"
#include "os/process.h"

namespace velmora {
namespace {

TEST(Theme, ChoiceTable) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> gsettings;  // what gsettings prints (none: cannot run)
    std::string value, line;
    bool gsettings_runs;
  } cases[] = {
      {std::nullopt, "'Yaru'\n", "Yaru-dark", "GTK_THEME set to: Yaru-dark (was: \"Yaru\")", true},
      {"Yaru-purple", "", "Yaru-dark", "GTK_THEME set to: Yaru-dark (was: \"Yaru-purple\")", false},
      {"Adwaita-dark", "", "Adwaita:dark", "GTK_THEME set to: Adwaita:dark (was: \"Adwaita-dark\")", false},
      {"Breeze", "", "Breeze:dark", "GTK_THEME set to: Breeze:dark (was: \"Breeze\")", false},
      {"Breeze-Dark", "", "Breeze-Dark:dark",
       "GTK_THEME set to: Breeze-Dark:dark (was: \"Breeze-Dark\")", false},
      {"Nord:dark", "", "Nord:dark", "GTK_THEME set to: Nord:dark (was: \"Nord:dark\")", false},
      {"Arc-dark", "", "Arc-dark", "GTK_THEME set to: Arc-dark (was: \"Arc-dark\")", false},
      {"", "'Yaru'", "Adwaita:dark", "GTK_THEME set to: Adwaita:dark (was: \"\")", false},
      {" Yaru", "", " Yaru:dark", "GTK_THEME set to:  Yaru:dark (was: \" Yaru\")", false},
      {std::nullopt, std::nullopt, "Adwaita:dark", "GTK_THEME set to: Adwaita:dark (was: \"\")", true},
      {std::nullopt, "''\n", "Adwaita:dark", "GTK_THEME set to: Adwaita:dark (was: \"\")", true},
      {std::nullopt, "  'Adwaita' \n", "Adwaita:dark",
       "GTK_THEME set to: Adwaita:dark (was: \"Adwaita\")", true},
      // Invalid UTF-8 in the variable: gsettings decides; in its output: empty.
      {std::string("Bad\xFF"), "'Materia'\n", "Materia:dark",
       "GTK_THEME set to: Materia:dark (was: \"Materia\")", true},
      {std::nullopt, std::string("'\xC0'"), "Adwaita:dark", "GTK_THEME set to: Adwaita:dark (was: \"\")", true},
      // Every quote at either end goes, inner ones stay; escapes in the line.
      {std::nullopt, "'''My'Theme''\n", "My'Theme:dark",
       "GTK_THEME set to: My'Theme:dark (was: \"My'Theme\")", true},
      {"a\"b\\c\td\x01", "", "a\"b\\c\td\x01:dark",
       "GTK_THEME set to: a\"b\\c\td\x01:dark (was: \"a\\\"b\\\\c\\td\\u{1}\")", false},
      {"yaru", "", "yaru:dark", "GTK_THEME set to: yaru:dark (was: \"yaru\")", false},
  };
  for (const auto& c : cases) {
    bool ran = false;
    auto choice = choose_gtk_theme(c.env, [&]() {
      ran = true;
      return c.gsettings;
    });
    EXPECT_EQ(choice.value, c.value) << c.value;
    EXPECT_EQ(theme_line(choice), c.line);
    EXPECT_EQ(ran, c.gsettings_runs) << c.value;
  }
}

// The real query goes through the process runner and PATH: a shim stands in
// for gsettings and records its arguments.
TEST(Theme, GsettingsQueryThroughPath) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("theme-shim-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "gsettings");
    f << "#!/bin/sh\necho \"$@\" > \"" << (dir / "argv").string() << "\"\necho \"'Yaru-blue'\"\n";
  }
  fs::permissions(dir / "gsettings", fs::perms::owner_all);
  std::optional<std::string> out;
  {
    testing::ScopedEnv path("PATH", dir.string());
    out = run_gsettings_theme_query();
  }
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(earlier_from_gsettings(out), "Yaru-blue");
  std::ifstream a(dir / "argv");
  std::string argv;
  std::getline(a, argv);
  EXPECT_EQ(argv, "get org.gnome.desktop.interface gtk-theme");

  // No gsettings at all: the query answers none.
  {
    testing::ScopedEnv path("PATH", (dir / "empty").string());
    EXPECT_FALSE(run_gsettings_theme_query().has_value());
  }
  // One that prints the theme and then hangs (a stuck settings service):
  // answered as one that cannot run, at the tools' bound.
  {
    std::ofstream f(dir / "gsettings");
    f << "#!/bin/sh\necho \"'Yaru'\"\nexec /bin/sleep 600\n";
  }
  {
    testing::ScopedEnv path("PATH", dir.string());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_gsettings_theme_query().has_value());
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, kToolBound.time - std::chrono::milliseconds(50));
    EXPECT_LT(took, kToolBound.time + std::chrono::seconds(10));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora

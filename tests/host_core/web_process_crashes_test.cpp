// When the window stops reloading a page whose web process keeps dying.
#include "host_core/web_process_crashes.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace {

using velmora::WebProcessCrashes;
using Next = WebProcessCrashes::Next;
using std::chrono::seconds;

// Both lists run in parallel: want[i] is the answer to the death at at_s[i].
struct Case {
  const char* name;
  std::vector<int> at_s;  // the deaths, in seconds from the first
  std::vector<Next> want;
};

TEST(WebProcessCrashes, ThreeDeathsWithinAMinuteStopTheReloading) {
  constexpr Next R = Next::Reload, P = Next::ShowCrashPage;
  // A death counts while it is under 60 s old. In the last case the one at 0 has expired by 70,
  // leaving 50 and 70, so the page reloads; at 100 the deaths at 50, 70 and 100 make three and the
  // crash page is shown.
  const Case cases[] = {
      {"one death reloads", {0}, {R}},
      {"the third within a minute shows the page", {0, 1, 2}, {R, R, P}},
      {"and so does every one after it", {0, 1, 2, 3}, {R, R, P, P}},
      {"the third at 59 s still counts", {0, 30, 59}, {R, R, P}},
      {"a death a minute old no longer counts", {0, 30, 60}, {R, R, R}},
      {"spread over hours: always a reload", {0, 100, 200, 300, 400}, {R, R, R, R, R}},
      {"a quiet minute after the page: reload again", {0, 1, 2, 70}, {R, R, P, R}},
      {"the window slides", {0, 50, 70, 100}, {R, R, R, P}},
  };
  for (const Case& c : cases) {
    // The counter remembers earlier deaths, so each case needs a new one.
    WebProcessCrashes crashes;
    const auto t0 = WebProcessCrashes::Clock::time_point{} + std::chrono::hours(1);
    std::vector<Next> got;
    // Times are passed in, so the test never waits.
    for (int s : c.at_s) got.push_back(crashes.died(t0 + seconds(s)));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(WebProcessCrashes, CrashPageIsPlainEscapedAndLinksBackToTheStart) {
  // Title and address both carry characters that are special in HTML. The ampersand has to be
  // escaped once only: "<" must become "&lt;", not "&amp;lt;".
  const std::string html = velmora::crash_page_html("A <b>&\"x'", 3, "velmora://app/index.html?a=1&b=\"");
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+\s*=)"))) << "no inline handler";
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("<title>A &lt;b&gt;&amp;&quot;x&#39;</title>"), std::string::npos);
  // An unescaped quote in the address would end the action attribute early.
  EXPECT_NE(html.find("action=\"velmora://app/index.html?a=1&amp;b=&quot;\""), std::string::npos);
  // The leading space keeps a number such as 13 from matching.
  EXPECT_NE(html.find(" 3 times within a minute"), std::string::npos);
}

}  // namespace

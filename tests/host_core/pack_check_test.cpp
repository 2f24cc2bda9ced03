// The packer refuses pages with inline code: the served policy carries script
// hashes, under which inline scripts and handlers would silently not run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/process.h"
#include "fakes/test_run.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Gives each test a private temporary folder, with the input under "page" and the generated source
// in "out.cpp", and runs the real pack script on it through Node.
class PackCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmora-pack-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "page" / "assets");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces a file of the same name. The stream is a temporary that closes at the end of the
  // statement, so the text is on disk before pack() starts. Folders are not created here: rel must
  // lie in "page" or "page/assets".
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ / "page" / rel, std::ios::binary) << text;
  }
  ProcessOutput pack() {
    auto r = run_process({VELMORA_NODE, VELMORA_PACK_SCRIPT, (dir_ / "page").string(),
                          (dir_ / "out.cpp").string()}, velmora::testing::kTestRun);
    // ok() tells that the process ran, not that packing succeeded: a refusal still arrives as a
    // value with exit code 1, which callers check themselves.
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : ProcessOutput{};
  }
  fs::path dir_;
};

// The cases vary what HTML allows: upper-case tags, quoted and unquoted values, a line break
// before an attribute, and spaces around "=". Tag and attribute names are reported in lower case,
// so "ONLOAD" must appear as "onload".
TEST_F(PackCheck, InlineCodeFailsTheBuild) {
  struct Case {
    const char* html;
    const char* reason;
  } cases[] = {
      {"<script>alert(1)</script>", "inline script"},
      {"<SCRIPT type=\"module\">\n import './a.js'\n</SCRIPT>", "inline script"},
      {"<script type=\"importmap\">{}</script>", "inline script"},
      {"<button onclick=\"go()\">x</button>", "inline event handler \"onclick\" on <button>"},
      {"<body ONLOAD='x()'>", "inline event handler \"onload\" on <body>"},
      {"<img src=x onerror=alert(1)>", "inline event handler \"onerror\" on <img>"},
      {"<div\nonmouseover = \"x\">", "inline event handler \"onmouseover\" on <div>"},
      {"<a href=\" javascript:alert(1)\">x</a>", "javascript: URL in \"href\" on <a>"},
      {"<select onchange=\"f()\"><option>a</option></select>", "inline event handler \"onchange\""},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same index, so one snippet is judged at a time.
    write("index.html", std::string("<!doctype html><html><body>") + c.html + "</body></html>");
    ProcessOutput out = pack();
    EXPECT_EQ(out.exit_code, 1) << c.html;
    EXPECT_NE(out.err.find("pack_assets: /index.html: "), std::string::npos) << out.err;
    EXPECT_NE(out.err.find(c.reason), std::string::npos) << out.err;
    // A refused page must leave no output, or a later build step could pick it up. All cases share
    // one folder, so a file written by an earlier case would be noticed too.
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << c.html;
  }
  // Any HTML file counts, not only the index.
  write("index.html", "<p>fine</p>");
  // The index was made harmless just before, so the failure can come from the widget alone.
  write("assets/widget.html", "<i onclick=\"x\"></i>");
  ProcessOutput out = pack();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.err.find("/assets/widget.html"), std::string::npos) << out.err;
}

TEST_F(PackCheck, LookalikesPass) {
  // Code-like text in comments, styles, titles, textareas, plain text and data- attributes doesn't
  // run, so it must pass. A script with src and a blank body counts as external.
  write("index.html",
        "<!doctype html><html><head>"
        "<!-- <script>alert(1)</script> <b onclick=x> -->"
        "<script type=\"module\" crossorigin src=\"./assets/index-Ab.js\"></script>"
        "<script src=\"./assets/b.js\">   </script>"
        "<style>a[onclick] { color: red } /* <b onclick=x> */</style>"
        "<title>onclick=\"x\" <script>alert(1)</script></title>"
        "</head><body data-onclick=\"x\" data-x=\"onclick=y\" title='javascript: is text here'>"
        "<p>Say onclick=\"x\" and <code>javascript:void(0)</code> in text.</p>"
        "<textarea><button onclick=\"x\"></button></textarea>"
        "<a href=\"https://example.invalid/javascript:x\">link</a>"
        "<button data-action=\"connect\" disabled>Go</button>"
        "</body></html>");
  write("assets/index-Ab.js", "document.body.onclick = () => {};\n");
  write("assets/b.js", "export {};\n");
  ProcessOutput out = pack();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  std::ifstream in(dir_ / "out.cpp");
  std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keys are in byte order, so "/assets/b.js" precedes "/assets/index-Ab.js" and "/index.html" and
  // becomes asset 0. The 11 is the length of "export {};" with its line break.
  EXPECT_NE(src.find("{\"/assets/b.js\", kAsset0, sizeof kAsset0, 11u}"), std::string::npos) << src;
  EXPECT_NE(src.find("{\"/index.html\", {}}"), std::string::npos);
  // Two modules, two hash sources, in key order.
  std::size_t hashes = 0;
  // Each search resumes one character after the last match, so every hash source is counted once.
  for (std::size_t p = src.find("'sha256-"); p != std::string::npos; p = src.find("'sha256-", p + 1)) ++hashes;
  EXPECT_EQ(hashes, 2u);
}

TEST_F(PackCheck, MissingFolderFails) {
  // Calls the script directly because pack() would pass the existing "page" folder.
  auto r = run_process({VELMORA_NODE, VELMORA_PACK_SCRIPT, (dir_ / "nope").string(),
                        (dir_ / "out.cpp").string()}, velmora::testing::kTestRun);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_NE(r->err.find("is not a folder"), std::string::npos) << r->err;
}

}  // namespace
}  // namespace velmora

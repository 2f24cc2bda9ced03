// The fakes' call logs are read while the fake appends to them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fakes/json_lines.h"
#include "fakes/temp_dir.h"

namespace velmora::testing {
namespace {

TEST(FakeLog, ALineBeingWrittenIsLeftForTheNextRead) {
  TempDir dir;
  const std::string log = dir.file("log.jsonl");
  EXPECT_TRUE(read_json_lines(log).empty());  // not written yet
  const auto append = [&](const std::string& bytes) {
    std::ofstream(log, std::ios::app | std::ios::binary) << bytes;
  };
  append("{\"event\":\"accept\",\"n\":1}\n\n{\"event\":\"acc");
  auto got = read_json_lines(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["n"], 1);
  append("ept\",\"n\":2}\n");
  got = read_json_lines(log);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["event"], "accept");
  EXPECT_EQ(got[1]["n"], 2);
}

}  // namespace
}  // namespace velmora::testing

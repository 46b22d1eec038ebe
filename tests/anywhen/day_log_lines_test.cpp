// The day log's lines as the chunked reader gives them, against a plain
// model of the same rules over the whole text: lines across chunk edges,
// longer than a chunk, cut at the line bound, CR and LF runs, blank lines and
// a torn last line; and reading resumed after a line end.
#include "anywhen/day_log_lines.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anywhen/anywhen_store.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<std::string> model_lines(const std::string &text, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from;;) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) i++;
    size_t end = text.find_first_of("\r\n", i);
    if (i == text.size() || end == std::string::npos) return out;
    std::string line = text.substr(i, std::min<size_t>(end - i, ANYWHEN_LINE_MAX));
    while (!line.empty() && (unsigned char)line.back() <= 32) line.pop_back();
    if (!line.empty()) out.push_back(line);
    i = end;
  }
}

struct read_result {
  std::vector<std::string> lines;
  std::vector<int64_t> ends;  // line_end after each line
};

read_result read_all(const std::string &path, int64_t from = 0) {
  read_result got;
  day_log_lines r;
  EXPECT_TRUE(day_log_open(&r, path.c_str(), from));
  std::string_view line;
  while (day_log_next(&r, &line)) {
    got.lines.emplace_back(line);
    got.ends.push_back(r.line_end);
  }
  day_log_close(&r);
  return got;
}

struct DayLogLines : ::testing::Test {
  temp_folder folder{"day_log_lines_"};
  std::string path = folder / "day.log";
  void SetUp() override { ASSERT_TRUE(std::ofstream(path).good()); }
  void put(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(DayLogLines, AgreeWithTheModelAcrossChunks) {
  const int chunk = ANYWHEN_CHUNK;
  std::string around_edge(chunk - 3, 'a');  // its line end falls on the chunk's edge
  std::vector<std::string> texts = {
      "",
      "\n\r\n",
      "one\ntwo\r\nthree\rfour\n",
      "blank next\n \t \nend\n",
      "torn last\nno end",
      around_edge + "\nb\n" + std::string(chunk, 'c') + "\r\nd\n",
      std::string(ANYWHEN_LINE_MAX, 'e') + "\n" + std::string(ANYWHEN_LINE_MAX + 1, 'f') + "\n",
      std::string(ANYWHEN_LINE_MAX - 1, 'g') + "   \nafter\n",
      "x\n" + std::string(3 * chunk + 17, 'h') + "\ny\n",  // a line over several chunks
      "x\n" + std::string(3 * chunk + 17, 'h'),            // the same, torn
      std::string(chunk - 1, 'i') + "\r" + std::string(chunk + 5, '\n') + "j\n",  // a long run
      std::string("nul\0inside\n", 11),
  };
  for (size_t t = 0; t < texts.size(); t++) {
    put(texts[t]);
    EXPECT_EQ(read_all(path).lines, model_lines(texts[t])) << "text " << t;
  }
}

TEST_F(DayLogLines, ResumeAfterAnyLineEnd) {
  std::string text;
  for (int i = 0; i < 3000; i++)
    text += "@ line " + std::to_string(i) + std::string(i % 50, 'z') + (i % 7 ? "\n" : "\r\n");
  put(text);
  read_result whole = read_all(path);
  ASSERT_EQ(whole.lines, model_lines(text));
  for (size_t k : {size_t(0), size_t(1), size_t(999), whole.ends.size() - 2}) {
    read_result rest = read_all(path, whole.ends[k]);
    EXPECT_EQ(rest.lines,
              std::vector<std::string>(whole.lines.begin() + long(k) + 1, whole.lines.end()))
        << "after line " << k;
  }
}

}  // namespace

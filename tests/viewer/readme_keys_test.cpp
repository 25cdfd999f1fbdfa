// The README's key list is the key table's: printed from it and checked against it here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "viewer/key_table.h"

namespace {

constexpr const char* kBegin = "<!-- key list: printed from the key table, see below -->\n";
constexpr const char* kEnd = "<!-- key list end -->\n";
constexpr const char* kReadme = PIXMO_SOURCE_DIR "/README.md";

// The block between the markers: each page's list as the help pages print it, then the rows
// the help pages leave out.
std::string KeyListBlock() {
  const struct {
    KeyPage page;
    const char* title;
  } pages[] = {
      {KeyPage::Keyboard, "Keyboard"},
      {KeyPage::Mouse, "Mouse"},
      {KeyPage::Lookups, "Lookups"},
      {KeyPage::Animation, "Animation"},
      {KeyPage::Unlisted, "Not on the help pages"},
  };
  std::string out = "```text\n";
  for (const auto& p : pages) {
    if (p.page != KeyPage::Keyboard) out += "\n";
    out += std::string(p.title) + ":\n" + KeyList(p.page);
  }
  return out + "```\n";
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReadmeKeys, TheReadmeListsTheKeyTable) {
  std::string readme = ReadFile(kReadme);
  const size_t begin = readme.find(kBegin);
  const size_t end = readme.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << kReadme << " has no line " << kBegin;
  ASSERT_NE(end, std::string::npos) << kReadme << " has no line " << kEnd;
  ASSERT_LT(begin, end);
  const size_t from = begin + std::string(kBegin).size();
  const std::string shown = readme.substr(from, end - from);
  const std::string table = KeyListBlock();
  if (shown != table && std::getenv("PIXMO_WRITE_README")) {
    readme.replace(from, end - from, table);
    std::ofstream(kReadme, std::ios::binary) << readme;
    return;
  }
  EXPECT_EQ(shown, table) << "README.md's key list differs from src/viewer/key_table.cpp; "
                             "rewrite it from the table with\n  PIXMO_WRITE_README=1 "
                             "build/bin/viewer_readme_keys_test\nand commit README.md";
}

}  // namespace

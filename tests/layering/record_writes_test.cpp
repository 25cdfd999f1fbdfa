// Each process-wide record declared `extern` in a header of src/ is written only by the folder
// of that header: other folders read it and ask its owner's operations to change it. Hook
// tables (names ending in Hook or Hooks) are the exception: they are declared low and filled
// from above. The check reads assignments, increments, non-const references and addresses
// taken; calls of a record's member functions are not told apart from reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "layers.h"

namespace {

namespace fs = std::filesystem;

// A line with its comments, and the text of its string and character literals, blanked.
// `inBlock` carries an open /* ... */ from line to line.
std::string Code(const std::string& line, bool& inBlock) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (inBlock) {
      if (line.compare(i, 2, "*/") == 0) {
        inBlock = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line.compare(i, 2, "/*") == 0) {
      inBlock = true;
      ++i;
      continue;
    }
    const char c = line[i];
    out += c;
    if (c == '"' || c == '\'') {
      for (++i; i < line.size() && line[i] != c; ++i)
        if (line[i] == '\\') ++i;
      out += c;
    }
  }
  return out;
}

// One record's patterns: assigned or stepped, and any use of it (or of a member), whose
// context tells whether a reference or an address is taken.
struct WritePatterns {
  std::vector<std::regex> direct;
  std::regex use;
  explicit WritePatterns(const std::string& name) {
    const std::string path = "\\b" + name + "\\b(?:\\s*(?:\\.|->)\\s*\\w+|\\s*\\[[^\\]]*\\])*";
    // Not a member of something else that has the record's name.
    const std::string lead = "(?:^|[^\\w.>]|[^-]>)\\s*";
    direct.emplace_back(lead + path + "\\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)");
    direct.emplace_back("(?:\\+\\+|--)\\s*" + path);
    direct.emplace_back(lead + path + "\\s*(?:\\+\\+|--)");
    use = std::regex(path);
  }
};

// True when the code writes the record `name` or one of its members.
bool Writes(const std::string& code, const std::string& name) {
  if (code.find(name) == std::string::npos) return false;
  static std::map<std::string, WritePatterns> cache;
  const WritePatterns& p = cache.try_emplace(name, name).first->second;
  for (const std::regex& r : p.direct)
    if (std::regex_search(code, r)) return true;
  // A reference that is not const, or an address taken: a write may follow through it.
  static const std::regex member(R"((?:\.|->)\s*$)");
  static const std::regex bound(R"([\w:<>]+\s*&\s*\w+\s*=\s*$)");
  static const std::regex constBefore(R"(\bconst\s*$)");
  static const std::regex address(R"((?:^|[^&\w)\]\s])\s*&\s*$)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), p.use);
       it != std::sregex_iterator(); ++it) {
    const std::string before = code.substr(0, size_t(it->position()));
    if (std::regex_search(before, member)) continue;
    std::smatch m;
    if (std::regex_search(before, m, bound) && !std::regex_search(m.prefix().str(), constBefore))
      return true;
    if (std::regex_search(before, address)) return true;
  }
  return false;
}

TEST(RecordWrites, WhatCountsAsAWrite) {
  struct Case {
    const char* code;
    bool write;
  } cases[] = {
      {"viewState.zoom = 3;", true},
      {"  viewState.gamma[c] = g;", true},
      {"viewState = ViewState{};", true},
      {"cacheFactor *= 2;", true},
      {"gFrameSequence.current += step;", true},
      {"++gFrameSequence.formCounter;", true},
      {"gFrameSequence.current--;", true},
      {"FrameSequence& fs = gFrameSequence;", true},
      {"auto& fs = gFrameSequence;", true},
      {"int32_t* z = &viewState.zoom;", true},
      {"g.zoom = &viewState.zoom;", true},
      {"gSession.imageWindow = 0;", true},
      {"const FrameSequence& fs = gFrameSequence;", false},
      {"if (viewState.zoom == 1) return;", false},
      {"if (viewState.zoom <= 8 && cacheFactor >= 0.0f) return;", false},
      {"if (viewState.zoom != z) return;", false},
      {"const float f = cacheFactor;", false},
      {"SetViewSize(viewState.zoom, viewState.shrink);", false},
      {"return a && viewState.lookupActive;", false},
      {"int n = flags & viewState.zoom;", false},
      {"myviewState.zoom = 3;", false},
      {"viewStates.zoom = 3;", false},
      {"gStart.cacheFactor = 2;", false},
      {"view->cacheFactor = 2;", false},
      {"float* f = &gStart.cacheFactor;", false},
  };
  for (const Case& c : cases) {
    bool block = false;
    const std::string code = Code(c.code, block);
    bool any = false;
    for (const char* name : {"viewState", "cacheFactor", "gFrameSequence", "gSession"})
      any = any || Writes(code, name);
    EXPECT_EQ(any, c.write) << c.code;
  }
}

TEST(RecordWrites, CommentsAndTextAreNoCode) {
  struct Case {
    std::vector<std::string> lines;
    bool write;
  } cases[] = {
      {{"x = 1;  // viewState.zoom = 3"}, false},
      {{"puts(\"viewState.zoom = 3\");"}, false},
      {{"/* viewState.zoom = 3;", "   cacheFactor = 0; */ y = 2;"}, false},
      {{"/* a */ viewState.zoom = 3;"}, true},
      {{"puts(\"\\\" viewState.zoom\"); viewState.zoom = 1;"}, true},
  };
  for (const Case& c : cases) {
    bool block = false, any = false;
    for (const std::string& line : c.lines) {
      const std::string code = Code(line, block);
      any = any || Writes(code, "viewState") || Writes(code, "cacheFactor");
    }
    EXPECT_EQ(any, c.write) << c.lines[0];
  }
}

// The records `extern` in the headers of src/: name -> the header (below src/) declaring it.
std::map<std::string, std::string> Records(const fs::path& src) {
  const std::regex declaration(
      R"(^\s*extern\s+(?!const\b|"C")[\w:<>,\s]*?[\w>][\s*&]+(\w+)\s*(?:\[[^\]]*\])?\s*;)");
  std::map<std::string, std::string> headers;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, declaration))
        headers[m[1]] = fs::relative(entry.path(), src).generic_string();
    }
  }
  return headers;
}

// The project headers a file (below src/) includes, directly or through other headers.
std::set<std::string> Seen(const fs::path& src, const std::string& file,
                           std::map<std::string, std::set<std::string>>& known) {
  if (auto it = known.find(file); it != known.end()) return it->second;
  known[file] = {};  // a cycle ends here
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::set<std::string> seen;
  std::ifstream in(src / file);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    const fs::path beside = (src / file).parent_path() / std::string(m[1]);
    const fs::path found = fs::exists(src / std::string(m[1])) ? src / std::string(m[1]) : beside;
    if (!fs::exists(found)) continue;
    const std::string header =
        fs::relative(fs::weakly_canonical(found), fs::weakly_canonical(src)).generic_string();
    seen.insert(header);
    const std::set<std::string> further = Seen(src, header, known);
    seen.insert(further.begin(), further.end());
  }
  known[file] = seen;
  return seen;
}

// Records belong to a subsystem, the top folder: the viewer's window loop is the viewer's.
std::string Subsystem(const std::string& path) { return path.substr(0, path.find('/')); }

bool IsHookTable(const std::string& name) {
  return name.ends_with("Hook") || name.ends_with("Hooks");
}

TEST(RecordWrites, EveryRecordOnlyByItsOwner) {
  const fs::path src = fs::path(PIXMO_SOURCE_DIR) / "src";
  const std::map<std::string, std::string> headers = Records(src);
  // The viewer's records are the reason for the check: they must be among those found.
  for (const char* name :
       {"viewState", "playState", "cacheFactor", "gFrameSequence", "gSession", "gOptions"})
    EXPECT_TRUE(headers.count(name)) << name;
  std::map<std::string, std::set<std::string>> known;
  const int files = ForEachSource(src, [&](const fs::path& path, const std::string& from) {
    // Only records the file can see: a local of the same name elsewhere is no write.
    const std::set<std::string> seen = Seen(src, from, known);
    std::vector<std::pair<std::string, std::string>> foreign;
    for (const auto& [name, header] : headers)
      if (seen.count(header) && Subsystem(header) != Subsystem(from) && !IsHookTable(name))
        foreign.emplace_back(name, header);
    std::ifstream in(path);
    std::string line;
    bool block = false;
    for (int n = 1; std::getline(in, line); ++n) {
      const std::string code = Code(line, block);
      for (const auto& [name, header] : foreign)
        EXPECT_FALSE(Writes(code, name))
            << "src/" << from << ":" << n << ": " << name << " of " << header << " written outside "
            << Subsystem(header) << ": " << line;
    }
  });
  EXPECT_GT(files, 0) << src;
}

}  // namespace

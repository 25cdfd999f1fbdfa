// Runs the built pixmo and collects what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `args` and `prelude` are shell text: quote what needs it. `workDir` holds
// the captured output. `input` names a file for standard input (empty:
// /dev/null). `program`: another copy of pixmo to run.
inline RunResult RunPixmo(const std::string& workDir, const std::string& args,
                          const std::string& input = "", const std::string& prelude = "",
                          const std::string& program = std::string(PIXMO_BIN_DIR) + "/pixmo") {
  std::string out = workDir + "/.out", err = workDir + "/.err";
  std::string cmd = "cd " + Quote(workDir) + " && { " + prelude + " " + Quote(program) + " " +
                    args + " <" + Quote(input.empty() ? "/dev/null" : input) + " >" + Quote(out) +
                    " 2>" + Quote(err) + "; }";
  int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

#pragma once
// The real pixmo started as a user starts it: in a folder of its own, standard input from
// /dev/null, standard output and error together on a pipe the test reads.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Program {
  pid_t pid = -1;
  int out = -1;  // standard output and error together
  std::string seen;
  // Adds what the program has printed so far and returns all of it.
  const std::string& Output();
  // Exit status; -1 when the program did not end in time (it is killed).
  int Finish(int seconds);
};

// pixmo with `args`, in `dir`; `env` entries ("NAME=VALUE") are set for it alone.
Program Start(const std::vector<std::string>& args, const std::filesystem::path& dir,
              const std::vector<std::string>& env = {});

// Exit status of a child; -1 (and the child killed) when it did not end within `seconds`, which
// only guards against a hang.
int WaitForExit(pid_t pid, int seconds);

// Polls until the program has printed `text`.
bool Prints(Program& run, const std::string& text, int limitMs = 8000);

// Polls until `ok` holds; never a timed assertion, only a limit for a hung program.
bool PollFor(const std::function<bool()>& ok, int limitMs = 8000);

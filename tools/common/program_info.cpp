/*
 * Answers a lone --help or --version on standard output; for other arguments it prints nothing and
 * returns false, leaving them to the caller.
 */
#include "common/program_info.h"

#include <cstring>

namespace pixmo::tools {

const char* ToolVersion() { return PIXMO_VERSION; }

bool HelpOrVersion(int argc, char** argv, const char* program, void (*usage)(FILE* to)) {
  if (argc != 2) return false;
  if (!std::strcmp(argv[1], "--help")) {
    usage(stdout);
  } else if (!std::strcmp(argv[1], "--version")) {
    std::printf("%s %s\n", program, ToolVersion());
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace pixmo::tools

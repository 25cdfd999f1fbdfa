// --help and --version, the same in every converter: the usage text on standard output and
// status 0, or "NAME VERSION".
#pragma once

#include <cstdio>

namespace pixmo::tools {

// The version of the converters, pixmo's own.
const char* ToolVersion();

// For a lone --help or --version: prints (the usage through `usage`, given the stream) and
// returns true, the caller ending with status 0.
bool HelpOrVersion(int argc, char** argv, const char* program, void (*usage)(FILE* to));

}  // namespace pixmo::tools

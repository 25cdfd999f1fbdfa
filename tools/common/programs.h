// Finding and starting the sibling converter programs without a shell.
#pragma once
#include <string>
#include <vector>

namespace pixmo::tools {

// The directory of the running executable, without a trailing "/"; empty when unknown.
std::string selfDirectory();

// `name` beside the running executable, then in the absolute directories of PATH. Empty and
// relative PATH entries are skipped so that a program planted in the current directory never
// runs. Empty result when not found.
std::string findProgram(const std::string& name);

// Replaces this process with `program` and `args` (args[0] included). Returns only on failure.
void execProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace pixmo::tools

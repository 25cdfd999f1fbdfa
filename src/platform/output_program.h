// A converter whose output one thread reads on its own: nothing of it is kept in shared tables,
// so it is started, read, killed and waited for on any thread (the read-ahead's workers).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

struct OutputProgram {
  int output = -1;  // read end of its standard output, close-on-exec; -1: not started
  pid_t pid = -1;
};

// Starts argv[0] (a path) without a shell, its standard output a pipe and its standard error
// dropped (a quiet re-read of the loader shows nothing of it either). `environment` entries
// ("NAME=value") are added to the process's own, replacing those of the same name. On failure
// output is -1 and errno says why.
OutputProgram SpawnOutputProgram(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment = {});

// A stream over the program's output whose reads give up once nothing has arrived for `idleMs`:
// the program is killed, the stream ends and `*timedOut` is set. The stream owns the output
// descriptor (fclose closes it); the program is still to be ended with EndOutputProgram.
FILE* OpenIdleLimitedOutput(OutputProgram& program, int idleMs, bool* timedOut);

// Closes the output if still open, then waits for the program, killing it when it has not ended
// `graceMs` later. Its wait status, or -1 when there was no program. No process is left behind.
int EndOutputProgram(OutputProgram& program, int graceMs);

// Child processes whose output (or input) is a stream of ours, and the one rule that finds a
// helper program, shared by pixmo and the converters.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// Full path of a helper program: the folder of the running executable first,
// then the absolute folders of PATH; never the current folder. A name with a
// "/" is taken as it stands. Empty when nothing executable is found.
std::string FindProgram(const std::string& name);

// Folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

// Replaces the executable's folder in FindProgram (tests run their own helpers).
extern std::string gProgramFolderOverride;

// Replaces this process with `program` (a path), passing `args` (args[0] included).
// Returns only on failure, with errno set.
void ExecProgram(const std::string& program, const std::vector<std::string>& args);

// Starts argv[0] (already a path) without a shell; its standard output is the
// returned stream. Null when it cannot be started.
FILE* SpawnReader(const std::vector<std::string>& argv);
// Same, but what the program writes on its standard error is kept instead of shown:
// LastCommandErrors gives it once the stream is closed (converters explain a failure there).
FILE* SpawnReaderKeepingErrors(const std::vector<std::string>& argv);
// What the last command stream closed wrote on its standard error, when it was made by
// SpawnReaderKeepingErrors (empty otherwise).
std::string LastCommandErrors();
// Same with the stream feeding the program's standard input.
FILE* SpawnWriter(const std::vector<std::string>& argv);

// A program fed through a pipe by a writer that closes the stream itself (std::fclose, not
// CloseStream) and then waits for the program with WaitProgram. The program starts with no
// signal blocked, whatever the feeding thread blocks (SIGPIPE while it writes).
struct FedProgram {
  FILE* input = nullptr;  // null when the program could not be started, errno set
  pid_t pid = -1;
};
FedProgram SpawnFed(const std::vector<std::string>& argv);
// Waits for a program started by SpawnFed: its wait status, or -1 with errno set.
int WaitProgram(pid_t pid);

// A command line the user gave on purpose, run through /bin/sh -c.
FILE* OpenShellCommandOutput(const std::string& command);
FILE* OpenShellCommandInput(const std::string& command);

// A stream that ends at once: what a converter that cannot be started yields.
FILE* EmptyStream();

// True for a stream made by one of the functions above.
bool IsCommandStream(FILE* f);

// Opens a file to read with a stdio buffer of `bufferBytes` of its own (a picture read whole
// then takes a few reads of the file instead of one per 4 KiB); CloseStream frees the buffer.
// Null, with errno set, when the file cannot be opened.
FILE* OpenFileBuffered(const char* path, size_t bufferBytes);

// Closes a command stream and waits for its program (returns its wait status),
// or closes a file unless it is one of the standard streams.
int CloseCommandInput(FILE* f);
int CloseStream(FILE* f);

// Lets go of what a stream reads from while keeping the FILE object valid:
// the file or pipe is closed (a command is waited for) and the stream reads
// /dev/null until it is attached to a file again. False when the stream
// could not be kept; it is then closed already.
bool DetachStream(FILE* f);
// Points a detached stream at `path` again, at byte `offset`. False when that
// fails; the stream is then unusable and must not be closed again.
bool ReattachStream(FILE* f, const std::string& path, long offset);

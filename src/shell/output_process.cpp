/*
 * Runs morphix as a child process fed through a stream: the child's pid, packed into the opaque
 * token, links the start to the later wait, and both functions reach the viewer as one
 * OutputConverter.
 */
#include "shell/output_process.h"

#include <sys/wait.h>
#include <cstdint>
#include <string>

#include "platform/process.h"
#include "viewer/image_output.h"

FILE* StartOutputConverter(const char* name, const char* type, void** token, bool* found) {
  *token = nullptr;
  const std::string program = FindProgram("morphix");
  *found = !program.empty();
  if (!*found) return nullptr;
  // The writer closes the stream itself, then finish waits for the converter.
  const FedProgram converter = SpawnFed({program, "-t", type, name});
  if (!converter.input) return nullptr;
  *token = reinterpret_cast<void*>(static_cast<intptr_t>(converter.pid));
  return converter.input;
}

bool FinishOutputConverter(void* token) {
  const int status = WaitProgram(static_cast<pid_t>(reinterpret_cast<intptr_t>(token)));
  // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is tested first and a death by
  // signal counts as failure.
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void InstallOutputConverter() {
  OutputConverter converter;
  converter.start = StartOutputConverter;
  converter.finish = FinishOutputConverter;
  SetOutputConverter(converter);
}

// The output converter morphix, started for the viewer's writes: "morphix -t TYPE NAME" with
// the native stream on its standard input.
#pragma once

#include <cstdio>

// Starts morphix (found as FindProgram finds the converters) for NAME in TYPE, without a
// shell. Returns the stream feeding its input and a token for FinishOutputConverter; null
// with *found = false when morphix is not there, null with *found = true (errno set) when it
// could not be started.
FILE* StartOutputConverter(const char* name, const char* type, void** token, bool* found);
// Waits for the converter started with `token`; true when it exited with status 0.
bool FinishOutputConverter(void* token);

// Hands the two functions above to the viewer's image output.
void InstallOutputConverter();

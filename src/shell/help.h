// Usage text and the help pages.
#pragma once

#include <cstdio>
#include <string>

// Usage text on standard error; the caller ends the process with status 1.
void WriteUsage(const char* program, FILE* out);
[[noreturn]] void PrintUsage(const char* program);

// Help page 1 to 6 as a print format ("%%" prints a percent sign); empty outside.
const char* HelpPage(int page);
// The six help pages, in order.
void WriteHelpPages(FILE* out);
// One page as printed (a doubled percent sign shown single); index 0..5.
constexpr int kHelpPageCount = 6;
std::string HelpPageText(int index);
// The usage text as printed for `program`.
std::string UsageText(const char* program);
// Pages through $PAGER (else more) when standard output is a terminal,
// straight to standard output otherwise; then ends the process with status 0.
[[noreturn]] void ShowHelpPages();

// "pixmo VERSION" on standard output, then the process ends with status 0.
[[noreturn]] void PrintVersion();
// One line naming a long option nobody knows, then the process ends with `status`.
[[noreturn]] void PrintUnknownOption(const char* argument, int status);

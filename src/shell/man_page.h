// The manual page pixmo.1, written from the usage text, the long-option table and the help
// pages, so the page says what `pixmo -h` says.
#pragma once

#include <string>

std::string ManPage();

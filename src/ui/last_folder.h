// The folder of the last file opened or saved, kept in the user's preferences between runs.
// Failures are silent: the dialogs then start in the current folder.
#pragma once

#include <optional>
#include <string>

std::optional<std::string> GetLastFolder();
void SaveLastFolder(const std::string& folder);

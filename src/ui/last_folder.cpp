/*
 * Reads and writes one preferences entry, LastFolder, opening the preferences anew on each call so
 * that no handle is kept between calls.
 */
#include "ui/last_folder.h"

#include <FL/Fl_Preferences.H>

#include <vector>

namespace {
constexpr int kMaxFolder = 2048;
// The program's key path under the user's preferences.
constexpr const char* kVendor = "Corvane|Tidemark";
constexpr const char* kApplication = "pixmo";
}  // namespace

std::optional<std::string> GetLastFolder() {
  Fl_Preferences key(Fl_Preferences::USER, kVendor, kApplication);
  if (!key.entryExists("LastFolder")) return std::nullopt;
  // The extra zeroed byte keeps the text terminated even if the value fills kMaxFolder bytes.
  std::vector<char> text(kMaxFolder + 1, '\0');
  if (!key.get("LastFolder", text.data(), "", kMaxFolder)) return std::nullopt;
  std::string folder = text.data();
  if (folder.empty()) return std::nullopt;
  return folder;
}

void SaveLastFolder(const std::string& folder) {
  Fl_Preferences key(Fl_Preferences::USER, kVendor, kApplication);
  key.set("LastFolder", folder.substr(0, kMaxFolder).c_str());
  key.flush();
}

/*
 * Opens, queries and closes a shared library through the platform's dlopen family. One handle
 * carries the state: load() sets it, symbol() needs it, and unload() clears it once dlclose has
 * succeeded. mapLibraryName() stands apart and only rewrites a name.
 */
#include "sound/runtime_library.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>

namespace {
constexpr size_t kJoinedNameRoom = 383;
}

RuntimeLibrary::RuntimeLibrary(const char* name, int flags) { load(name, flags); }

bool RuntimeLibrary::load(const char* name, int /*flags*/) {
  handle_ = nullptr;
  if (!name) return false;
  std::string prepared = name;
  if (auto pct = prepared.find('%'); pct != std::string::npos) {
    prepared.erase(pct, 1);
    if (prepared.size() > kJoinedNameRoom) return false;
  }
  handle_ = dlopen(prepared.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* RuntimeLibrary::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

bool RuntimeLibrary::unload() {
  // A refused dlclose keeps the handle, so the call can be repeated.
  if (!handle_ || dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  return true;
}

std::string mapLibraryName(const std::string& name) {
  auto lowerIs = [](char c, char want) {
    return std::tolower(static_cast<unsigned char>(c)) == want;
  };
  // The prefix is tested on the whole string, directory included, so "/usr/lib/libfoo.so" comes
  // back unchanged. The length test comes first because the indexing and the size() - 3 offset
  // rely on it.
  const bool unixStyle = name.size() >= 6 && lowerIs(name[0], 'l') && lowerIs(name[1], 'i') &&
                         lowerIs(name[2], 'b') && name.compare(name.size() - 3, 3, ".so") == 0;
  if (!unixStyle) return name;
  size_t start = name.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  std::string base = name.substr(start);
  if (auto dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
  base = base.size() > 3 ? base.substr(3) : std::string();
  return base + ".dll";
}

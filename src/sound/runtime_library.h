// Loading a shared library while the program runs, so that optional sound back-ends cost nothing
// on machines that lack them.
#pragma once

#include <string>

class RuntimeLibrary {
 public:
  // Loads `name` at once; check isLoaded() for the outcome.
  explicit RuntimeLibrary(const char* name, int flags = 0);
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
  // Deliberately keeps the library loaded: entry points handed out stay valid.
  ~RuntimeLibrary() = default;

  // The first '%' of the name is removed ("libfoo%.so" loads "libfoo.so"); a name whose joined
  // form exceeds 383 characters is refused. `flags` is accepted for callers and not used.
  bool load(const char* name, int flags = 0);
  // Address of an exported entry point, or null (also when nothing is loaded).
  void* symbol(const char* name) const;
  // Releases the library; false when nothing is loaded or the system refuses.
  bool unload();
  bool isLoaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// Unix-style library name to Windows-style name: "lib" (any case) + name + ".so" becomes
// name + ".dll" ("lib/libfoo.so" -> "foo.dll"); anything else is returned unchanged. Kept for
// names written for both platforms; on this platform load() passes names through as given.
std::string mapLibraryName(const std::string& name);

// A shared library opened on first use and kept for the process.
#pragma once

#include <string>

namespace platform {

struct SharedLibrary {
  const char* soname = nullptr;
  void* handle = nullptr;
  std::string error;  // empty once loaded: "cannot load <soname>: <why>"
};

// Opens soname (never closed); error says why when it cannot.
SharedLibrary OpenSharedLibrary(const char* soname);

// The entry point name of an opened library, or null with error set to
// "cannot load <soname>: <name> is missing".
void* FindSymbol(const SharedLibrary& lib, const char* name, std::string& error);

}  // namespace platform

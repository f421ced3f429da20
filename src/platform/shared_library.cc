#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary OpenSharedLibrary(const char* soname) {
  SharedLibrary l;
  l.soname = soname;
  l.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!l.handle) {
    const char* why = dlerror();
    l.error = std::string("cannot load ") + soname + ": " + (why ? why : "unknown error");
  }
  return l;
}

void* FindSymbol(const SharedLibrary& lib, const char* name, std::string& error) {
  void* p = lib.handle ? dlsym(lib.handle, name) : nullptr;
  if (!p) error = std::string("cannot load ") + lib.soname + ": " + name + " is missing";
  return p;
}

}  // namespace platform

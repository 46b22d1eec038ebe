// Libraries opened at their first use.
#include "base/late_library.h"

#include <dlfcn.h>

#include "base/klog.h"

void *late_library_open(const char *what, const char *file) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at its
  // first call.
  void *lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *why = dlerror();
    klog("** %s unavailable: %s could not be loaded (%s)\n", what, file,
         why ? why : "no reason given");
  }
  return lib;
}

void *late_library_find(void *lib, const char *name, const char **missing) {
  void *at = lib ? dlsym(lib, name) : nullptr;
  // Only the first missing name is kept, so a run of finds reports one name.
  if (!at && !*missing) *missing = name;
  return at;
}

void late_library_incomplete(const char *what, const char *file, void *lib, const char *missing) {
  klog("** %s unavailable: %s has no %s\n", what, file, missing);
  if (lib) dlclose(lib);
}

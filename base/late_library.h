// Libraries opened at their first use, not at start-up: a run that never
// needs one pays neither its loading time nor its memory. A library that
// cannot be had is said once in the log, and its users answer with an error.
#pragma once

// Opens the shared library `file` for `what` (the log's name for what it
// serves: "downloads", "PNG images"); null when it cannot be loaded, logged
// as "** <what> unavailable: <file> could not be loaded (<why>)".
void *late_library_open(const char *what, const char *file);

// The address of call `name` in lib; null when lib has none, and then
// *missing names the first such call (left as it is when already set).
void *late_library_find(void *lib, const char *name, const char **missing);
template <typename F>
bool late_library_find(void *lib, const char *name, F *to, const char **missing) {
  *to = reinterpret_cast<F>(late_library_find(lib, name, missing));
  return *to != nullptr;
}

// Logs "** <what> unavailable: <file> has no <missing>" and closes lib.
void late_library_incomplete(const char *what, const char *file, void *lib, const char *missing);

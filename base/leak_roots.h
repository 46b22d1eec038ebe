// Memory mapped by hand, and the leak checker of the sanitizer build.
//
// The checker reads all of the program's static data at every exit, page by
// page, and never memory mapped by hand. So a large buffer that holds no
// pointer lives in pages of its own (unscanned_pages), out of its reach,
// and a mapping that does hold pointers to heap blocks is named to it as a
// root. Elsewhere the roots are no-ops.
#pragma once

#include <cstddef>

void leak_root_add(const void *at, size_t bytes);
void leak_root_remove(const void *at, size_t bytes);

// `bytes` of zeroed memory that the host backs only as it is written, kept
// for the program's life; its first `root_bytes` are a leak root. A host
// that has none ends the program (exit status 1), naming `what`.
void *unscanned_pages(size_t bytes, size_t root_bytes, const char *what);

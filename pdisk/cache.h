// The host cache of downloaded data under the application-data folder:
// "cache/<folder>/<name>" for _cache_store and _cache_fetch, and
// "cache/carts/..." for PNG cartridges that downloads from the cart server
// bring. Every name that reaches a host path is checked first: path
// characters only, no "..", no leading "/" (and at most one "%d", the
// version, where a versioned name is asked for).
//
// The whole cache folder holds at most pdisk.cache_limits.bytes_max bytes (each
// file counted in whole blocks of CACHE_BLOCK bytes): a new entry first
// makes room by removing the oldest entries, those of earlier runs
// included. What one family of processes (proc::family_id: a sandboxed
// process and its descendants together) wrote in this run holds at most
// pdisk.cache_limits.family_share of it, its own oldest entries going first. An
// entry larger than either fails. The folder is scanned once, at the first
// write after a reset; later writes keep the count (any thread).
#pragma once

#include <cstdint>
#include <string>

#include "base/pbuffer.h"

// Addresses of the cart server: its files by path, and its lookup endpoint
// followed by a cartridge identifier.
constexpr const char *CART_HOST_PREFIX = "https://carts.kavelund.invalid/";
constexpr const char *CART_LOOKUP_PREFIX =
    "https://carts.kavelund.invalid/bbs/get_cart.php?cat=8&lid=";
// Cached data shorter than this is taken for no data.
constexpr int64_t CACHE_MIN_BYTES = 512;
// The unit a cached file is counted in: the host's disk gives no file less.
constexpr int64_t CACHE_BLOCK = 4096;

// The cache's bounds: the whole folder, and one family's entries. A family
// may always hold the largest download (64 MiB) with room to spare.
struct cache_limits_record {
  int64_t bytes_max = int64_t(512) << 20;
  int64_t family_share = int64_t(128) << 20;
};
// Forgets the count of the cache folder (the application-data folder may
// have changed) and restores the bounds.
void cache_reset();
// The bytes the cache folder is counted to hold (0 before its first write).
int64_t cache_bytes_held();

// True when text may name a file below the cache folder (see above).
bool cache_name_is_safe(const char *text, bool allow_version);

// The host path "cache/<folder>/<name>" (the "%d" of a versioned name left
// as it is), or "" when either part is unsafe or the path is too long.
std::string cache_host_path(const char *folder, const char *name, bool versioned);

// Writes data to "cache/<folder>/<name>" for a family, creating the folders
// and making room within the bounds; 0, or -1.
int cache_store(const char *folder, const char *name, const void *data, int64_t n, int64_t family);
// The bytes of the cached file (for a versioned name the highest version of
// 32 down to 0 that exists), or null when none is found or the names are
// unsafe.
pbuffer *cache_fetch(const char *folder, const char *name, bool versioned);

// True when url is on the cart server (its downloads are held to https,
// redirects included).
bool cart_host_address(const char *url);
// The cache file name for a download from url: "carts/<path>" for the cart
// server's files, "carts/<id>.kvd.png" for the lookup endpoint; "" for any
// other address or an unsafe name.
std::string cart_cache_name(const char *url);
// The host file a download from url is cached in, with the folders "cache"
// and "cache/carts" made; "" when url is no cart server address (or names an
// unsafe file). Main thread: the download's callback is handed the result.
std::string cart_cache_host_path(const char *url);
// Writes n bytes over host_path in one piece; 0, or -1.
int write_host_file(const std::string &host_path, const void *data, int64_t n);
// Writes n bytes over host_path, a file below the cache folder, for a family,
// within the cache's bounds; 0, or -1.
int cache_write_entry(const std::string &host_path, const void *data, int64_t n, int64_t family);

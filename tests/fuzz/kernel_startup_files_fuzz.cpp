// The two files start-up reads: sysrom.dat's run of blobs and the
// configuration file's mount lines. Neither may crash on any content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/config.h"
#include "base/pbuffer.h"
#include "pdisk/pfile.h"
#include "kernel/settings.h"
#include "kernel/startup.h"
#include "tests/support/temp_folder.h"

// The folder is a function-local static, so it is made once per process and reused by every input;
// an empty path means it could not be made, and the run aborts.
static std::string folder() {
  static temp_folder made("kvd_startup_fuzz_");
  if (made.path.empty()) std::abort();
  return made.path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::string dir = folder();
  // Bit 0 of the first byte picks the file: when set, the rest is loaded as sysrom.dat's blobs;
  // when clear, it is processed as the configuration file.
  if (data[0] & 1) {
    std::string path = dir + "/sysrom.dat";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data + 1, 1, size - 1, f);
      std::fclose(f);
    }
    load_dat_files(path.c_str());
    for (int i = 0; i < dat_files; i++) {
      // Each loaded blob's length must fit its storage; each blob is then freed and the count
      // cleared, so the next input starts with none.
      if (uint64_t(get_dat_file(i)->length) > dat_file[i]->capacity) __builtin_trap();
      destroy_buffer(dat_file[i]);
      dat_file[i] = nullptr;
    }
    dat_files = 0;
  } else {
    std::snprintf(config.home, sizeof config.home, "%s", dir.c_str());
    std::string path = dir + "/kavelund_config.txt";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data + 1, 1, size - 1, f);
      std::fclose(f);
    }
    // The static's initialiser runs pfile_init only on the first configuration input, and
    // pfile_reset follows every process_config.
    static bool inited = (pfile_init(), true);
    (void)inited;
    process_config();
    pfile_reset();
  }
  return 0;
}

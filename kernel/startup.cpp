// Start-up and the rebuilding of the workstation state.
#include "kernel/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/config.h"
#include "base/cpu_budget.h"
#include "base/debug_log.h"
#include "base/hooks.h"
#include "base/host_io.h"
#include "base/host_read.h"
#include "base/klog.h"
#include "base/os_time.h"
#include "base/paths.h"
#include "base/pbuffer.h"
#include "machine/alloc.h"
#include "machine/app.h"
#include "machine/message.h"
#include "machine/process.h"
#include "lang/libset.h"
#include "userdata/ud_state.h"
#include "gfx/gfx_state.h"
#include "gfx/hooks.h"
#include "gfx/video.h"
#include "sorn/audio_owner.h"
#include "sorn/hooks.h"
#include "sorn/sorn.h"
#include "pdisk/cache.h"
#include "pdisk/cart_mount.h"
#include "pdisk/fileops.h"
#include "pdisk/hooks.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"
#include "pdisk/png_cart.h"
#include "pdisk/rom.h"
#include "anywhen/anywhen.h"
#include "host/capture.h"
#include "host/capture_audio.h"
#include "host/capture_gif.h"
#include "host/capture_screenshot.h"
#include "host/host_services.h"
#include "host/os_host.h"
#include "host/sockets.h"
#include "kernel/frame.h"
#include "kernel/process_life.h"
#include "kernel/settings.h"

// Blobs of sysrom.dat in file order, filled once by load_dat_files and counted by dat_files; blob
// 0 is read as the export name, blob 1 as the system ROM and blob 2, when present, as an exported
// cartridge.
pbuffer *dat_file[max_dat_files];
int dat_files;

// A host path beside the program.
static std::string program_path(const char *name) {
  // Room for the prefixed path; the resize trims the unused zero bytes so the string ends where
  // the C string does.
  std::string out(1025 + std::strlen(name), '\0');
  paths_prefix_program(name, out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Why reading sysrom.dat stopped early, empty when it ended cleanly after two or more blobs or at
// the blob cap. dat_file_missing is set only when the open failed because no file exists, so
// start-up can say "not found" rather than give a reason.
char dat_file_problem[256];
bool dat_file_missing;

// Reads exactly n bytes; false when the file ends or fails first.
static bool read_exactly(host_reader *r, uint8_t *dst, int64_t n, int64_t *got) {
  *got = 0;
  // host_read_some may return fewer bytes than asked; zero or less counts as end or failure, and
  // *got says how far it got, for the messages.
  while (*got < n) {
    int64_t k = host_read_some(r, dst + *got, n - *got);
    if (k <= 0) return false;
    *got += k;
  }
  return true;
}

void load_dat_files(const char *path) {
  char *why = dat_file_problem;
  const size_t room = sizeof dat_file_problem;
  why[0] = 0;
  host_reader r;
  if (host_read_open(&r, path) != HOST_READ_OK) {
    dat_file_missing = r.status == HOST_READ_CANNOT_OPEN && r.err == ENOENT;
    host_read_why(&r, why, room);
    return;
  }
  while (dat_files < max_dat_files) {
    uint8_t len_bytes[4];
    int64_t got = 0;
    // A failure at a length prefix is told apart: a read error gives the reader's reason, nothing
    // read at all means an empty file, part of the four bytes means a cut length, and a clean end
    // before blob 1 means no ROM; a clean end after two or more blobs leaves no message.
    if (!read_exactly(&r, len_bytes, 4, &got)) {
      if (r.status != HOST_READ_OK)
        host_read_why(&r, why, room);
      else if (r.got == 0)
        std::snprintf(why, room, "is empty");
      else if (got > 0)
        std::snprintf(why, room, "ends inside the length of blob %d (%lld of 4 bytes)", dat_files,
                      (long long)got);
      else if (dat_files < 2)
        std::snprintf(why, room, "holds %d blob%s, and the system ROM is blob 1", dat_files,
                      dat_files == 1 ? "" : "s");
      break;
    }
    // Big-endian length: bytes 00 00 01 00 give 256. Read as signed, a length with the top bit set
    // comes out negative and is refused below.
    int32_t len = (int32_t)((uint32_t)len_bytes[0] << 24 | (uint32_t)len_bytes[1] << 16 |
                            (uint32_t)len_bytes[2] << 8 | len_bytes[3]);
    if (len < 0 || len > max_dat_blob) {
      std::snprintf(why, room, "gives blob %d a length out of range (%d)", dat_files, (int)len);
      break;
    }
    pbuffer *b = create_empty_buffer(len + 8, 'i');
    bool whole = read_exactly(&r, b->data, len, &got);
    // A blob cut short still takes its slot, so later indexes keep their meaning and start-up can
    // spot an empty blob 1 with a recorded problem as a cut ROM.
    b->length = whole ? len : 0;  // a short blob stays, empty
    b->cursor = 0;
    dat_file[dat_files++] = b;
    if (!whole) {
      if (r.status != HOST_READ_OK)
        host_read_why(&r, why, room);
      else
        std::snprintf(why, room, "ends inside blob %d (%lld of %d bytes)", dat_files - 1,
                      (long long)got, (int)len);
      break;
    }
  }
  // At the cap the loop stops without a problem text, so blobs past it are dropped with only this
  // log line.
  if (dat_files == max_dat_files) klog("sysrom.dat: only the first 64 blobs are read\n");
  host_read_close(&r);
  if (why[0]) klog("sysrom.dat %s\n", why);
}

pbuffer *get_dat_file(int index) {
  if (index < 0 || index >= dat_files) return nullptr;
  // The cursor is rewound so each caller reads the blob from its start; out-of-range indexes give
  // null, which kernel_main allows for blob 0.
  dat_file[index]->cursor = 0;
  return dat_file[index];
}

[[noreturn]] static void end_program(const char *out, int code) {
  std::printf("%s", out);
  std::fflush(stdout);
  std::exit(code);
}

void process_arguments(int argc, char **argv) {
  // An option sets what the next plain argument means: -home takes a folder, -display a number, -x
  // and -use_system_rom take none, and any other option swallows one argument. Options match by
  // prefix, so "-xyz" counts as -x.
  enum { none, home, skip, display } pending = none;
  config.display = -1;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // Parsing stops at the first argument that starts a shell redirection or pipe.
    if (a[0] == '>' || a[0] == '|' || a[0] == '&') break;
    if (a[0] == '-') {
      pending = std::strncmp(a, "-home", 5) == 0 ? home : skip;
      if (std::strncmp(a, "-x", 2) == 0) {
        config.headless = 1;
        pending = none;
      }
      if (std::strncmp(a, "-use_system_rom", 15) == 0) {
        config.use_system_rom = 1;
        pending = none;
      }
      if (std::strncmp(a, "-display", 8) == 0) pending = display;
      continue;
    }
    switch (pending) {
      case display:
        // When the text is not a number, display keeps -1, set above.
        std::sscanf(a, "%d", &config.display);
        break;
      case home:
        // Cut short, the folder would name a different place.
        if (std::strlen(a) >= sizeof config.home - 1)
          end_program("ERROR: the -home folder name is too long\n", 1);
        std::snprintf(config.home, sizeof config.home, "%s", a);
        paths_mkdir(config.home);
        break;
      case none:
        // A plain argument with nothing pending is the startup argument; of several, the last
        // wins.
        std::snprintf(config.startup_arg, sizeof config.startup_arg, "%s", a);
        break;
      case skip:
        break;
    }
    pending = none;
  }
}

// The mounts the system itself needs; a full table ends the program.
static void mount_system_folder(const char *path) {
  if (mount_ram_folder(path) != 0)
    end_program((std::string("could not mount ") + path + "\n").c_str(), 1);
}

// 0 when no process is current.
static int64_t current_process_id() { return cproc ? cproc->id : 0; }

void install_hooks() {
  base_hook.current_process_id = current_process_id;
  gfx_hook.capture_gif_frame = update_gif_recording;
  gfx_hook.capture_screenshot_frame = update_screenshot;
  pdisk_hook.history_event = anywhen_event;
  sorn_hook.end_audio_capture = audio_capture_end;
}

void reset_subsystems() {
  install_hooks();
  hio_reset();
  cpu_budget_reset();
  capture_reset();  // finishes captures while the file system still stands
  // Sound first: a reboot silences the old owner and ends a running capture
  // before the record that tracks them is cleared.
  sorn_init();
  audio_owner_reset();
  app_reset();
  message_reset();
  processes_init();
  sockets_reset();
  pdisk_reset();
  userdata_reset();
  gfx_reset();
  anywhen_reset();
  host_input_reset();
  host_services_reset();
  cache_reset();
}

// The sweep of stale temporary files is guarded by a static flag, so it runs on the first reset of
// the program only, and only when "/" resolves to a host folder.
void reset_app_state() {
  reset_subsystems();
  mount_system_folder("/ram");
  process_config();

  // Files half-written by a run that was killed are removed once a run; a
  // reboot leaves the writes of this run (downloads go on) alone.
  static bool swept;
  if (!swept) {
    swept = true;
    uint32_t kind = 0;
    pbuffer_owner drive(resolve_to_origin("/", &kind, 0));
    if (kind == MOUNT_HOST) host_remove_stale_temp_files(to_cstr(drive.get()));
  }

  std::string data = program_path("data");
  // /host_data is mounted only when a data folder exists beside the program; a failing mount then
  // ends the program.
  if (host_directory_exists(data.c_str()) && mount_host_path("/host_data", data.c_str()) != 0)
    end_program("could not mount /host_data\n", 1);

  // The root exists and is current before the ROM is checked, so the later loads and mounts are
  // charged to it.
  procs.root = create_process_from_code("--[[ :: root process :: ]]", "[root]", "[root]", "");
  set_current_process(procs.root);
  // A standard-library global wins over an API global of the same name here.
  lang_openlibs(procs.root->L);

  // A system ROM cut short reads as an empty blob 1.
  bool rom_cut = dat_files >= 2 && dat_file_problem[0] && get_dat_file(1)->length == 0;
  if (dat_files < 2 || rom_cut) {
    std::string rom_path = program_path("sysrom.dat");
    if (dat_file_missing) {
      klog("sysrom.dat not found\n");
      kwarn("%s: no such file\n", rom_path.c_str());
      end_program("sysrom.dat not found\n", 1);
    }
    // Found, but without a system ROM: the reason, not "not found".
    const char *why = dat_file_problem[0] ? dat_file_problem : "holds no system ROM";
    kwarn("sysrom.dat cannot be used: %s %s\n", rom_path.c_str(), why);
    end_program((std::string("sysrom.dat cannot be used: ") + why + "\n").c_str(), 1);
  }
  pbuffer *rom = get_dat_file(1);
  mount_system_folder("/system");
  populate_ram_folder_from_kvd_rom_buffer("", rom);

  pfile_entry *boot = pfopen("/system/boot.lua", PFOPEN_READ);
  if (!boot) end_program("could not find /system/boot.lua\n", 1);
  // Loaded as a string chunk (its text names it), in text mode only.
  const char *src = boot->data ? to_cstr(boot->data) : "";
  // The chunk's name is its own source text; mode "t" refuses a precompiled chunk. On success the
  // loaded function is left on the root's stack, not called here; on failure the message is on top
  // of the stack.
  int rc = luaL_loadbufferx(procs.root->L, src, std::strlen(src), src, "t");
  pfclose(boot);
  if (rc != LUA_OK) {
    std::printf("error in /system/boot.lua");
    end_program((std::string(lua_tostring(procs.root->L, -1)) + "\n").c_str(), 1);
  }

  uint32_t t0 = os_get_time();
  anywhen_open();
  // The subtraction is on unsigned times, so a wrap of the clock still gives the elapsed
  // milliseconds.
  klog("anywhen init: %lldms\n", (long long)(os_get_time() - t0));

  // A third blob is an exported cartridge: its files go under /ram/expcart and the app is marked
  // as exported.
  if (dat_files > 2) {
    pbuffer *cart = get_dat_file(2);
    app.exported_cartridge = 1;
    mount_system_folder("/ram/expcart");
    populate_ram_folder_from_kvd_rom_buffer("/ram/expcart", cart);
  }
}

// Blobs are read before arguments and defaults before parsing, so arguments override defaults;
// signal handlers are in place before the first reset, and the frame loop never returns.
void kernel_main(int argc, char **argv) {
  install_hooks();
  alloc_keep_freed_memory();
  paths_set_argv0(argc > 0 ? argv[0] : "");
  std::string rom_path = program_path("sysrom.dat");
  klog("load_kavelund_dat_files: %s // from: %s\n", "sysrom.dat", rom_path.c_str());
  load_dat_files(rom_path.c_str());
  // The C random generator is seeded from the wall clock, so each run draws a different sequence.
  std::srand((unsigned)std::time(nullptr));
  config_set_defaults();
  process_arguments(argc, argv);
  // The log's place depends on "-home" and on blob 0 (the export name).
  pbuffer *name = get_dat_file(0);
  paths_set_export_name(name ? name->data : nullptr, name ? name->length : 0);
  debug_log_open_allowed();
  klog("booting kavelund %s\n", kvd_version_text);
  klog("build: %s\n", kvd_build_text);
  frame_install_signal_handlers();
  reset_app_state();
  for (;;) system_frame();
}

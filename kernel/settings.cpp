// Settings from userland and the configuration file.
#include "kernel/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/host_read.h"
#include "base/klog.h"
#include "base/paths.h"
#include "base/pbuffer.h"
#include "sorn/sorn.h"
#include "pdisk/fileops.h"
#include "pdisk/host_file.h"
#include "pdisk/mount.h"
#include "pdisk/pdisk_state.h"
#include "anywhen/anywhen.h"
#include "host/os_host.h"

uint32_t video_hash0 = 0xFFFFFFFF;

// A host path in the application-data folder.
static std::string appdata_path(const char *name) {
  std::string out(1025 + std::strlen(name), '\0');
  paths_prefix_appdata(name, out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {
struct switch_setting {
  const char *name;
  int32_t config_state::*field;
};
constexpr switch_setting switches[] = {
    {"fullscreen", &config_state::fullscreen},
    {"pixel_perfect", &config_state::pixel_perfect},
    {"stretch", &config_state::stretch},
    {"blit_720p", &config_state::blit_720p},
    {"allow_highdpi", &config_state::allow_highdpi},
    {"fullscreen_window", &config_state::fullscreen_window},
    {"mute_audio", &config_state::mute_audio},
    {"swap_stereo", &config_state::swap_stereo},
    {"battery_saver", &config_state::battery_saver},
    {"network_access", &config_state::network_access},
};
}  // namespace

void kavelund_apply_setting(const char *name, int64_t value) {
  if (!name) return;
  for (const switch_setting &s : switches)
    if (std::strcmp(name, s.name) == 0) {
      config.*s.field = value != 0;
      return;
    }
  if (std::strcmp(name, "pixel_scale") == 0)
    config.pixel_scale = (int32_t)value;
  else if (std::strcmp(name, "sdl_render_driver") == 0)
    config.sdl_render_driver = (int32_t)value;
  else if (std::strcmp(name, "volume") == 0)
    config.volume = (int32_t)std::clamp<int64_t>(value, 0, 256);
  else if (std::strcmp(name, "deadzone") == 0)
    config.deadzone = (int32_t)std::clamp<int64_t>(value, 0, 256);
  else if (std::strcmp(name, "anywhen") == 0) {
    int32_t was = config.anywhen;
    config.anywhen = value != 0;
    if (!was && config.anywhen) anywhen_event(ANYWHEN_OPEN_LOG, nullptr, nullptr);
  }
}

uint32_t display_signature() {
  return (uint32_t)(config.fullscreen != 0) | (uint32_t)(config.pixel_perfect != 0) << 1 |
         (uint32_t)(config.allow_highdpi != 0) << 2 | (uint32_t)(config.stretch != 0) << 3 |
         (uint32_t)(config.fullscreen_window != 0) << 4 | (uint32_t)(config.blit_720p != 0) << 5;
}

void kavelund_apply_settings() {
  uint32_t sig = display_signature();
  if (sig != video_hash0) {
    host_apply_video_config();
    video_hash0 = sig;
  }
  sorn_set_volume(config.mute_audio ? 0 : config.volume);
  sorn_set_stereo_swap(config.swap_stereo);
}

// One "mount " line: the mount point runs to the first byte <= 32 or >= 128,
// then spaces, then the host path to the end of the line. True when the line
// names the root.
static bool mount_config_line(const char *line) {
  const unsigned char *s = (const unsigned char *)line + 6;
  size_t n = 0;
  while (s[n] > 32 && s[n] < 128) n++;
  if (n >= 256) {
    klog("mount point too long, line skipped\n");
    return false;
  }
  char point[256] = {0};
  std::memcpy(point, s, n);
  const char *rest = (const char *)s + n;
  while (*rest == ' ') rest++;
  std::string host(rest, std::strcspn(rest, "\r\n"));
  klog("mount: [%s] [%s]\n", point, host.c_str());
  mount_host_path(point, host.c_str());
  return std::strcmp(point, "/") == 0;
}

// The default configuration, written whole or not at all: a temporary file
// beside the path takes the text, reaches the disk and only then is renamed
// over the path, so a full disk leaves nothing behind and a later start
// writes it. A file that cannot be written ends the program.
static void write_default_config(const std::string &cfg_path, const std::string &drive) {
  klog("writing default config to %s\n", cfg_path.c_str());
  std::string text = "# kavelund config\n\nmount / " + drive + "\n";
  pbuffer_owner data(create_buffer_from_str(text.c_str()));
  pbuffer *tmp_path = nullptr;
  errno = 0;
  FILE *tmp = host_write_begin(cfg_path.c_str(), &tmp_path);
  bool ok = tmp && host_write_finish(tmp, tmp_path, cfg_path.c_str(), data.get(), 0) == 0;
  int err = errno;
  destroy_buffer(tmp_path);
  if (ok) return;
  kwarn("could not write the default configuration %s: %s\n", cfg_path.c_str(),
        err ? std::strerror(err) : "refused");
  std::printf("ERROR: could not write to %s\n", cfg_path.c_str());
  std::fflush(stdout);
  std::exit(1);
}

void process_config() {
  std::string cfg_path = appdata_path("kavelund_config.txt");
  std::string drive = appdata_path("drive");
  paths_mkdir(drive.c_str());

  // Anything already there (a pipe or a device too) is never overwritten,
  // and never opened in a way that could block.
  struct stat st;
  if (lstat(cfg_path.c_str(), &st) != 0) write_default_config(cfg_path, drive);

  pbuffer_owner text(create_empty_buffer(1024, 'o'));
  host_reader why;
  if (host_read_file(cfg_path.c_str(), text.get(), settings_file_cap, host_read_bound::refuse,
                     &why) != HOST_READ_OK) {
    char reason[256];
    kwarn("the configuration %s %s; nothing is mounted from it\n", cfg_path.c_str(),
          host_read_why(&why, reason, sizeof reason));
    return;
  }
  if (text->length == 0) {
    kwarn("the configuration %s is empty; nothing is mounted at /\n", cfg_path.c_str());
    return;
  }

  // Lines are taken one by one from the text: only mount lines are copied,
  // so a long comment costs one scan.
  bool root_line = false;
  const char *at = (const char *)text->data;
  const char *end = at + text->length;
  while (at < end) {
    const char *eol = (const char *)std::memchr(at, '\n', size_t(end - at));
    const char *next = eol ? eol + 1 : end;
    if (next - at >= 6 && std::strncmp(at, "mount ", 6) == 0) {
      if (pdisk.mount_count >= PDISK_MAX_MOUNTS - settings_reserved_mounts) {
        klog("mount table nearly full; the remaining mount lines are skipped\n");
        break;
      }
      std::string line(at, size_t((eol ? eol : end) - at));
      root_line = mount_config_line(line.c_str()) || root_line;
    }
    at = next;
  }
  if (!root_line)
    kwarn("the configuration %s has no mount line for /; nothing is mounted there\n",
          cfg_path.c_str());
}

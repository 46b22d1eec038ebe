// Game-controller slots, mapping files and readings.
#include "host/controllers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/host_read.h"
#include "base/klog.h"
#include "base/paths.h"
#include "pdisk/host_file.h"
#include "host/events.h"
#include "host/host_services.h"

// Zero-initialised at start. A slot is in use while either handle is set, and its instance_id
// means something only then; close_slot and repack_metacon keep unused slots all-zero.
metacon_slot metacon[METACON_SLOTS];
host_controllers_record host_controllers;

// Looked up first under the program's folder, then under the application-data folder; SDL reports
// a mapping met again as updated, so the second file's entry for a device replaces the first's.
static const char mapping_file[] = "sdl_controllers.txt";
static const char mapping_file_header[] = "// add SDL2 game controller mappings to this file\n";

// A mapping file is read whole, up to this size; a larger one (or a pipe, a
// device, a folder) is refused with its reason.
static constexpr int64_t mapping_file_cap = 4 << 20;

// Splits the text at line feeds into strings of at most 1022 bytes. A 2500-byte line with no line
// feed becomes three mappings of 1022, 1022 and 456 bytes.
void add_controller_mappings_from(const pbuffer *text) {
  // Lines of at most 1022 bytes: a longer one is taken in pieces.
  const char *at = (const char *)text->data;
  const char *end = at + text->length;
  while (at < end) {
    size_t n = 0;
    while (at + n < end && n < 1022 && at[n] != '\n') n++;
    // A piece cut at 1022 bytes leaves its line feed unread; that line feed becomes a one-byte
    // piece of its own, which trims to empty and is skipped.
    if (at + n < end && n < 1022) n++;  // the line feed belongs to the line
    std::string line(at, n);
    at += n;
    const char *t = host_trim(line.data());
    if (!t || !*t || *t == '/') continue;
    int rc = SDL_GameControllerAddMapping(t);
    // SDL_GameControllerAddMapping gives 1 for a new mapping, 0 for one that replaced an existing
    // one, and -1 on error.
    const char *what = rc == 1   ? " added controller mapping: %s\n"
                       : rc == 0 ? " updated controller mapping: %s\n"
                                 : " failed to add controller mapping: %s\n";
    klog(what, t);
  }
}

void add_sdl_controllers() {
  // Room for a prefix of up to 1024 bytes plus the name; the string keeps this length, and c_str()
  // stops at the first terminating zero the prefix call writes.
  std::string path(1024 + sizeof mapping_file, '\0');
  for (int appdata = 0; appdata < 2; appdata++) {
    if (appdata)
      paths_prefix_appdata(mapping_file, path.data());
    else
      paths_prefix_program(mapping_file, path.data());
    const char *p = path.c_str();
    pbuffer_owner text(create_empty_buffer(4096, 'o'));
    host_reader why;
    if (host_read_file(p, text.get(), mapping_file_cap, host_read_bound::refuse, &why) ==
        HOST_READ_OK) {
      klog("Reading controller mappings: %s\n", p);
      add_controller_mappings_from(text.get());
    } else if (why.status != HOST_READ_CANNOT_OPEN || why.err != ENOENT) {
      char reason[256];
      kwarn("controller mappings %s %s; not read\n", p, host_read_why(&why, reason, sizeof reason));
    } else if (appdata) {
      pbuffer_owner header(create_buffer_from_str(mapping_file_header));
      pbuffer *tmp_path = nullptr;
      if (FILE *tmp = host_write_begin(p, &tmp_path))
        host_write_finish(tmp, tmp_path, p, header.get(), 0);
      destroy_buffer(tmp_path);
    }
  }
}

static void log_counts(SDL_Joystick *j) {
  klog(" Number of Axes: %d\n", SDL_JoystickNumAxes(j));
  klog(" Number of Buttons: %d\n", SDL_JoystickNumButtons(j));
  klog(" Number of Balls: %d\n", SDL_JoystickNumBalls(j));
}

static bool slot_in_use(const metacon_slot &s) { return s.controller || s.joystick; }

bool device_already_open(int32_t i) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
  // SDL gives a negative instance id for an index it cannot query; such a device is treated as not
  // open.
  if (id < 0) return false;
  for (const metacon_slot &s : metacon)
    if (slot_in_use(s) && s.instance_id == id) return true;
  return false;
}

// Slot i, or the first free slot when i holds another device (whose handles
// must not be dropped); null when every slot is taken.
static metacon_slot *slot_for_device(int32_t i) {
  if (!slot_in_use(metacon[i])) return &metacon[i];
  for (metacon_slot &s : metacon)
    if (!slot_in_use(s)) return &s;
  return nullptr;
}

void connect_joystick(int32_t i) {
  if (i < 0 || i >= METACON_SLOTS || device_already_open(i)) return;
  klog("connecting joystick %d\n", i);
  metacon_slot *slot = slot_for_device(i);
  if (!slot) return;
  metacon_slot &s = *slot;
  // The slot is cleared before opening, so a failed open leaves it unused.
  s = metacon_slot{};
  // A device SDL can map is opened as a game controller; if that open fails, it is tried again as
  // a raw joystick below.
  if (SDL_IsGameController(i) && (s.controller = SDL_GameControllerOpen(i))) {
    const char *name = SDL_GameControllerName(s.controller);
    klog("Controller %d: %s\n", i, name ? name : "");
    SDL_Joystick *j = SDL_GameControllerGetJoystick(s.controller);
    if (!j) return;
    s.instance_id = SDL_JoystickInstanceID(j);
    log_counts(j);
    char *mapping = SDL_GameControllerMapping(s.controller);
    klog(" Mapping: %s\n", mapping ? mapping : "");
    SDL_free(mapping);
    return;
  }
  s.joystick = SDL_JoystickOpen(i);
  if (!s.joystick) return;
  s.instance_id = SDL_JoystickInstanceID(s.joystick);
  const char *name = SDL_JoystickName(s.joystick);
  klog("Unmapped Joystick %d: %s\n", i, name ? name : "");
  log_counts(s.joystick);
}

void host_joystick_init() {
  if (host_controllers.host_joystick_inited) return;
  host_controllers.host_joystick_inited = 1;
  // Slots are cleared and the mapping files loaded before any device is opened, so
  // SDL_IsGameController already sees the files' mappings.
  for (metacon_slot &s : metacon) s = metacon_slot{};
  add_sdl_controllers();
  klog(">searching for joysticks\n");
  int n = SDL_NumJoysticks();
  klog("found %d joysticks\n", n);
  for (int i = 0; i < n; i++) connect_joystick(i);
  klog("<ok\n");
}

static void close_slot(metacon_slot &s) {
  if (s.joystick) SDL_JoystickClose(s.joystick);
  if (s.controller) SDL_GameControllerClose(s.controller);
  s = metacon_slot{};
}

// Clearing the flag lets a later host_joystick_init run the whole set-up again.
void host_joystick_exit() {
  for (metacon_slot &s : metacon) close_slot(s);
  host_controllers.host_joystick_inited = 0;
}

bool close_controller_by_instance(int32_t instance_id) {
  for (metacon_slot &s : metacon)
    if (slot_in_use(s) && s.instance_id == instance_id) {
      close_slot(s);
      return true;
    }
  return false;
}

// A stable compaction: slots {empty, A, empty, B} become {A, B, empty, empty}. Handles are moved,
// not copied twice, because the second loop clears every position past the last copy.
void repack_metacon() {
  int32_t to = 0;
  for (int32_t i = 0; i < METACON_SLOTS; i++)
    if (slot_in_use(metacon[i])) metacon[to++] = metacon[i];
  for (; to < METACON_SLOTS; to++) metacon[to] = metacon_slot{};
}

// Example: before validation a reading of 20000 returns 0, and the error flag is set without
// logging; a reading of 100 validates the axis and returns 100; afterwards 20000 is returned as it
// is.
int32_t validate_axis(metacon_slot &s, int32_t axis, int32_t v) {
  if (axis < 0 || axis >= METACON_AXES) return 0;
  if (s.axis_validated[axis]) return v;
  if (std::abs(v) >= AXIS_DEAD_ZONE) {
    host_controllers.validated_error_shown = 1;
    return 0;
  }
  s.axis_validated[axis] = 1;
  return v;
}

// n must be below 32 for the shift; callers pass 0..20. Only the first unvalidated press of the
// run is logged.
bool validate_button(metacon_slot &s, int32_t n, bool pressed, int32_t slot) {
  if (!pressed) {
    s.buttons_validated |= 1u << n;
    return false;
  }
  if (s.buttons_validated & (1u << n)) return true;
  if (!host_controllers.button_validated_error_shown) {
    host_controllers.button_validated_error_shown = 1;
    klog("** button %d not validated on joystick %d\n", n, slot);
  }
  return false;
}

// The slot when it may be read: initialised, and within SDL's device count.
static metacon_slot *readable_slot(int32_t slot) {
  if (slot < 0 || slot >= METACON_SLOTS || !host_controllers.host_joystick_inited) return nullptr;
  // A slot at or past SDL's current device count reads nothing, even if it still holds handles
  // before a repack.
  if (slot >= SDL_NumJoysticks()) return nullptr;
  return &metacon[slot];
}

static bool controller_attached(const metacon_slot &s) {
  return s.controller && SDL_GameControllerGetAttached(s.controller);
}

// Raw axis reading of a slot; false when the slot has nothing to read.
static bool read_axis(metacon_slot &s, int32_t slot, int32_t axis, int32_t *v) {
  *v = 0;
  // An attached controller is read through its mapping; a raw joystick is read directly; a
  // detached controller is logged once and reads 0.
  if (controller_attached(s)) {
    *v = SDL_GameControllerGetAxis(s.controller, (SDL_GameControllerAxis)axis);
  } else if (s.joystick) {
    *v = SDL_JoystickGetAxis(s.joystick, axis);
  } else if (s.controller) {
    if (!host_controllers.attached_error_shown) {
      host_controllers.attached_error_shown = 1;
      klog("** could not read joystick %d (not attached)\n", slot);
    }
    return false;
  } else {
    return false;
  }
  return true;
}

void host_get_joystick_axes(int32_t slot, int32_t axis_a, int32_t axis_b, int32_t *a, int32_t *b) {
  *a = *b = 0;
  metacon_slot *s = readable_slot(slot);
  if (!s) return;
  int32_t va, vb;
  // Each axis is read and validated on its own, so one may read 0 while the other gives its value.
  if (read_axis(*s, slot, axis_a, &va)) *a = validate_axis(*s, axis_a, va);
  if (read_axis(*s, slot, axis_b, &vb)) *b = validate_axis(*s, axis_b, vb);
}

void host_get_joystick(int32_t slot, int32_t *x, int32_t *y, uint32_t *buttons) {
  *x = *y = 0;
  *buttons = 0;
  metacon_slot *s = readable_slot(slot);
  if (!s || !slot_in_use(*s)) return;
  host_get_joystick_axes(slot, 0, 1, x, y);
  bool attached = controller_attached(*s);
  for (int32_t n = 0; n < METACON_BUTTONS; n++) {
    // Button n is a game-controller button for a mapped device and a raw joystick button
    // otherwise; a detached controller reads every button as released, which still validates it.
    bool down = attached ? SDL_GameControllerGetButton(s->controller, (SDL_GameControllerButton)n)
                : s->joystick ? SDL_JoystickGetButton(s->joystick, n)
                              : false;
    if (validate_button(*s, n, down, slot)) *buttons |= 1u << n;
  }
}

// The workstation state record and its reset.
#include "machine/app.h"

#include <cstring>

#include "base/ram_layout.h"

app_state app;

void app_reset() {
  uint8_t inited = app.system_inited;
  uint32_t focus = app.window_focus;
  // Wipes everything but system_inited, and keeps window_focus only once inited; the two audio
  // fields then take their sentinel values.
  std::memset(&app, 0, sizeof app);
  app.system_inited = inited;
  if (inited) app.window_focus = focus;
  app.audio_owner = AUDIO_NO_OWNER;
  app.mirrored_owner = AUDIO_NOTHING_MIRRORED;
}

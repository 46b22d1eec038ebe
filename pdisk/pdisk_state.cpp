// The file system's state record and its reset.
#include "pdisk/pdisk_state.h"

#include "pdisk/png_cart.h"

pdisk_state pdisk;

void pdisk_reset() {
  pfile_init();
  pfile_reset();
  cart_mount_reset();
  png_cart_reset();
}

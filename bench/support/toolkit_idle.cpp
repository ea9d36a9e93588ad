// SPDX-License-Identifier: MIT
#include "toolkit_idle.h"

#include <gtk/gtk.h>

namespace qm::bench {

void RunToolkitUntilIdle() {
  for (;;) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_window_process_all_updates();
    gdk_flush();  // a round trip: the server has handled all we sent
    if (!gtk_events_pending()) return;
  }
}

}  // namespace qm::bench

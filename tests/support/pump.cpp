#include "pump.h"

#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <thread>

namespace qmtest {

namespace {

void Sync() {
  gdk_flush();
  XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
}

}  // namespace

void Pump() {
  for (int round = 0; round < 3; ++round) {
    Sync();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PumpFor(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}

}  // namespace qmtest

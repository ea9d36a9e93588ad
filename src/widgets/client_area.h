// SPDX-License-Identifier: MIT
// The client area of a window: a container that places its children where
// the form says, by anchors, and asks for no size of its own, so the window
// can be made as small as the user likes.
#pragma once

#include <gtk/gtk.h>

namespace qm {

// Called on every allocation of the client area, with its new size. It
// must allocate every child.
using ClientLayoutFn = void (*)(GtkWidget* area, int width, int height, void* data);

GtkWidget* ClientAreaNew(ClientLayoutFn layout, void* data);
void ClientAreaPut(GtkWidget* area, GtkWidget* child);

}  // namespace qm

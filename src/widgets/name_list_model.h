// SPDX-License-Identifier: MIT
// A list model for the tree view over a NameList: no copy of the names, no
// allocation per row. Rows show each name's display form.
#pragma once

#include <gtk/gtk.h>

#include "core/listing.h"

namespace qm {

// The model reads `names` on demand; the caller keeps it alive and detaches
// the model from its view while it refills the list.
GtkTreeModel* NameListModelNew(const NameList* names);
// Tells the view that row i shows a new text.
void NameListModelRowChanged(GtkTreeModel* model, std::size_t row);

}  // namespace qm

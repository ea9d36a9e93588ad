// SPDX-License-Identifier: MIT
// The list of a renaming preview: a tree model over the preview's moves and
// kept names, with no copy of them and nothing made for a row until the view
// shows it, and the view over it, with a name, a new name and a note column.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

#include "core/pass_preview.h"

namespace qm {

// What the model shows: `rows` rows, the first `moves` moves, then the
// first `kept` names kept, of a preview over `entries`, then empty rows up
// to `rows` (a longer list of an earlier text, while the new one's rows are
// still being found). The caller keeps them alive; it tells the view of
// each row added or taken away at the end as `rows` changes (or detaches
// the model from its view meanwhile), and has the view drawn again when
// the rest changes.
struct PreviewRows {
  const NameList* entries = nullptr;
  const std::vector<PlannedMove>* moveList = nullptr;
  const std::vector<PlannedKept>* keptList = nullptr;
  std::size_t moves = 0;
  std::size_t kept = 0;
  std::size_t rows = 0;
};

GtkTreeModel* PreviewListModelNew(const PreviewRows* rows);

// The text of a kept name's note column.
const char* KeptNote(KeptBecause because) noexcept;

// A tree view over `model` that makes only the rows it shows (fixed row
// heights and column widths), in a scrolled window about `rows` rows high
// in the view's own font. Returns the scrolled window; `view` gets the view.
GtkWidget* PreviewListNew(GtkTreeModel* model, int rows, GtkWidget** view);

}  // namespace qm

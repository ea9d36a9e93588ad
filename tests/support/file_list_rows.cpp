// SPDX-License-Identifier: MIT
#include "file_list_rows.h"

#include <gtk/gtk.h>

namespace qmtest {

std::vector<std::string> Entries(TFileListBox* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->Items.Count(); ++i) names.push_back(list->Items[i]);
  return names;
}

// Row numbers count from 0 and come out in ascending order, whatever order the rows were selected
// in. An empty list gives an empty result.
std::vector<int> SelectedRows(TFileListBox* list) {
  std::vector<int> rows;
  for (int i = 0; i < list->Items.Count(); ++i)
    if (list->Selected(i)) rows.push_back(i);
  return rows;
}

void SelectRows(TFileListBox* list, const std::vector<int>& rows) {
  GtkTreeSelection* s = gtk_tree_view_get_selection(list->TreeView());
  for (int r : rows) {
    // A path with the single index r names a top-level row, and -1 ends the argument list. The
    // path stays ours to free.
    GtkTreePath* p = gtk_tree_path_new_from_indices(r, -1);
    gtk_tree_selection_select_path(s, p);
    gtk_tree_path_free(p);
  }
}

void UnselectAll(TFileListBox* list) {
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(list->TreeView()));
}

}  // namespace qmtest

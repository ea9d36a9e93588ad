// SPDX-License-Identifier: MIT
#include "widgets/preview_list.h"

#include <algorithm>
#include <string>

#include "core/utf8.h"

namespace qm {

namespace {

struct PreviewListModel {
  GObject parent;
  const PreviewRows* rows;
  gint stamp;
};

struct PreviewListModelClass {
  GObjectClass parent_class;
};

GType ModelType();

const PreviewRows& Rows(GtkTreeModel* model) {
  return *G_TYPE_CHECK_INSTANCE_CAST(model, ModelType(), PreviewListModel)->rows;
}
gint Stamp(GtkTreeModel* model) {
  return G_TYPE_CHECK_INSTANCE_CAST(model, ModelType(), PreviewListModel)->stamp;
}
std::size_t RowCount(GtkTreeModel* model) { return Rows(model).rows; }

void SetIter(GtkTreeModel* model, GtkTreeIter* iter, std::size_t row) {
  iter->stamp = Stamp(model);
  iter->user_data = GSIZE_TO_POINTER(row);
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
}
std::size_t Row(const GtkTreeIter* iter) { return GPOINTER_TO_SIZE(iter->user_data); }

GtkTreeModelFlags GetFlags(GtkTreeModel*) {
  return GtkTreeModelFlags(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}
gint GetNColumns(GtkTreeModel*) { return 3; }
GType GetColumnType(GtkTreeModel*, gint) { return G_TYPE_STRING; }

gboolean IterNthChild(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n) {
  if (parent || n < 0 || static_cast<std::size_t>(n) >= RowCount(model)) return FALSE;
  SetIter(model, iter, static_cast<std::size_t>(n));
  return TRUE;
}

gboolean GetIter(GtkTreeModel* model, GtkTreeIter* iter, GtkTreePath* path) {
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  return IterNthChild(model, iter, nullptr, gtk_tree_path_get_indices(path)[0]);
}

GtkTreePath* GetPath(GtkTreeModel*, GtkTreeIter* iter) {
  return gtk_tree_path_new_from_indices(static_cast<gint>(Row(iter)), -1);
}

// Column 0 the entry's name, 1 its new name, 2 why it keeps its name.
std::string CellText(const PreviewRows& rows, std::size_t row, gint column) {
  if (row < rows.moves) {
    const PlannedMove& move = (*rows.moveList)[row];
    if (column == 0) return ToValidUtf8((*rows.entries)[move.entry]);
    return column == 1 ? ToValidUtf8(move.newName) : std::string();
  }
  if (row >= rows.moves + rows.kept) return std::string();
  const PlannedKept& kept = (*rows.keptList)[row - rows.moves];
  if (column == 0) return ToValidUtf8((*rows.entries)[kept.entry]);
  return column == 1 ? ToValidUtf8(kept.newName) : KeptNote(kept.because);
}

void GetValue(GtkTreeModel* model, GtkTreeIter* iter, gint column, GValue* value) {
  g_value_init(value, G_TYPE_STRING);
  // The toolkit calls this from C: a failed allocation must not unwind
  // through it; the cell then shows nothing until it is drawn again.
  try {
    g_value_set_string(value, CellText(Rows(model), Row(iter), column).c_str());
  } catch (...) {
    g_value_set_static_string(value, "");
  }
}

gboolean IterNext(GtkTreeModel* model, GtkTreeIter* iter) {
  const std::size_t next = Row(iter) + 1;
  if (next >= RowCount(model)) return FALSE;
  SetIter(model, iter, next);
  return TRUE;
}

gboolean IterChildren(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent) {
  return IterNthChild(model, iter, parent, 0);
}
gboolean IterHasChild(GtkTreeModel*, GtkTreeIter*) { return FALSE; }
gint IterNChildren(GtkTreeModel* model, GtkTreeIter* iter) {
  return iter ? 0 : static_cast<gint>(RowCount(model));
}
gboolean IterParent(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*) { return FALSE; }

void InterfaceInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<GtkTreeModelIface*>(g_iface);
  iface->get_flags = GetFlags;
  iface->get_n_columns = GetNColumns;
  iface->get_column_type = GetColumnType;
  iface->get_iter = GetIter;
  iface->get_path = GetPath;
  iface->get_value = GetValue;
  iface->iter_next = IterNext;
  iface->iter_children = IterChildren;
  iface->iter_has_child = IterHasChild;
  iface->iter_n_children = IterNChildren;
  iface->iter_nth_child = IterNthChild;
  iface->iter_parent = IterParent;
}

GType ModelType() {
  static GType type = 0;
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(PreviewListModelClass);
    info.instance_size = sizeof(PreviewListModel);
    type = g_type_register_static(G_TYPE_OBJECT, "QmPreviewListModel", &info, GTypeFlags(0));
    const GInterfaceInfo iface{InterfaceInit, nullptr, nullptr};
    g_type_add_interface_static(type, GTK_TYPE_TREE_MODEL, &iface);
  }
  return type;
}

// The height of a line of the widget's font, in pixels.
int LineHeight(GtkWidget* widget) {
  PangoContext* context = gtk_widget_get_pango_context(widget);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, widget->style->font_desc, nullptr);
  const int height =
      PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
  const int width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
  pango_font_metrics_unref(metrics);
  return height > 0 ? height : width * 2;
}

// The height of a row's cells, as the first column gives it for a line of
// text.
int CellHeight(GtkTreeView* tree) {
  GtkTreeViewColumn* column = gtk_tree_view_get_column(tree, 0);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  gint height = 0;
  if (cells) {
    auto* cell = static_cast<GtkCellRenderer*>(cells->data);
    g_object_set(cell, "text", "Xy", nullptr);
    // The column's size has the focus line around the cell, as its rows do.
    gtk_tree_view_column_cell_get_size(column, nullptr, nullptr, nullptr, nullptr, &height);
    g_object_set(cell, "text", nullptr, nullptr);
  }
  g_list_free(cells);
  return height;
}

// The height of the tallest column header.
int HeaderHeight(GtkTreeView* tree) {
  int height = 0;
  for (gint c = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(tree, c); ++c) {
    if (!column->button) continue;
    GtkRequisition request{};
    gtk_widget_size_request(column->button, &request);
    height = std::max(height, request.height);
  }
  return height;
}

}  // namespace

GtkTreeModel* PreviewListModelNew(const PreviewRows* rows) {
  auto* model = static_cast<PreviewListModel*>(g_object_new(ModelType(), nullptr));
  model->rows = rows;
  model->stamp = static_cast<gint>(g_random_int());
  return GTK_TREE_MODEL(model);
}

const char* KeptNote(KeptBecause because) noexcept {
  switch (because) {
    case KeptBecause::TakenInFolder: return "kept: a file in the folder has the new name";
    case KeptBecause::TakenBySelected: return "kept: a selected file not yet renamed has the new name";
    case KeptBecause::TakenByMoved: return "kept: an earlier rename gives another file the new name";
    case KeptBecause::RefusedName: return "kept: no file can have that name";
  }
  return "";
}

GtkWidget* PreviewListNew(GtkTreeModel* model, int rows, GtkWidget** view) {
  *view = gtk_tree_view_new_with_model(model);
  GtkTreeView* tree = GTK_TREE_VIEW(*view);
  const int line = LineHeight(*view);
  const char* const titles[] = {"Name", "New name", "Why"};
  const int widths[] = {12, 12, 18};  // in lines of the font, about two characters each
  int total = 0;
  for (gint c = 0; c < 3; ++c) {
    total += widths[c] * line / 2 * 2;
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(titles[c], cell, "text", c, nullptr);
    // Fixed widths and heights: the view measures no row it does not show.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, widths[c] * line / 2 * 2);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(tree, column);
  }
  gtk_tree_view_set_fixed_height_mode(tree, TRUE);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), *view);
  // As high as the header and `rows` rows, measured as the view will draw
  // them (a row is its cell and the view's separator), and half a row more,
  // so that a rounding of the toolkit's never leaves a row short.
  gint separator = 0;
  gtk_widget_style_get(*view, "vertical-separator", &separator, nullptr);
  const int rowHeight = std::max(CellHeight(tree), line) + separator;
  const int height = HeaderHeight(tree) + rows * rowHeight + rowHeight / 2 + 2 * scrolled->style->ythickness;
  // Wide enough for every column, a scroll bar and the frame, so that the
  // prompt shows all three at any density.
  gtk_widget_set_size_request(scrolled, total + line + 8, height);
  return scrolled;
}

}  // namespace qm

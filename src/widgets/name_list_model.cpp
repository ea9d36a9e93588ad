// SPDX-License-Identifier: MIT
#include "widgets/name_list_model.h"

#include "core/utf8.h"

namespace qm {

namespace {

// Adapts a NameList to GTK's tree model interface as a flat list with one text column. ModelType
// registers the class with GObject, and InterfaceInit fills the function table through which a
// view asks for rows. Those functions find the row in the iterator and read the names through the
// pointer set by NameListModelNew, so the row count follows the list's current size. Only changed
// rows are signalled, by NameListModelRowChanged; insertions and removals are not.
struct NameListModel {
  GObject parent;
  const NameList* names;
  gint stamp;
};

struct NameListModelClass {
  GObjectClass parent_class;
};

GType ModelType();

const NameList& Names(GtkTreeModel* model) {
  return *G_TYPE_CHECK_INSTANCE_CAST(model, ModelType(), NameListModel)->names;
}
gint Stamp(GtkTreeModel* model) {
  return G_TYPE_CHECK_INSTANCE_CAST(model, ModelType(), NameListModel)->stamp;
}

// Iterators carry the row index.
void SetIter(GtkTreeModel* model, GtkTreeIter* iter, std::size_t row) {
  iter->stamp = Stamp(model);
  // Row 0 is stored as a null pointer, so null here means the first row, not an unset iterator.
  iter->user_data = GSIZE_TO_POINTER(row);
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
}
std::size_t Row(const GtkTreeIter* iter) { return GPOINTER_TO_SIZE(iter->user_data); }

GtkTreeModelFlags GetFlags(GtkTreeModel*) {
  // Iterators can persist because they hold only an index, which no change of a row's text
  // invalidates.
  return GtkTreeModelFlags(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}
gint GetNColumns(GtkTreeModel*) { return 1; }
GType GetColumnType(GtkTreeModel*, gint) { return G_TYPE_STRING; }

gboolean IterNthChild(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n);

gboolean GetIter(GtkTreeModel* model, GtkTreeIter* iter, GtkTreePath* path) {
  // Path "5" is row 5; "5:0" would name a child, which a flat list lacks.
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  return IterNthChild(model, iter, nullptr, gtk_tree_path_get_indices(path)[0]);
}

GtkTreePath* GetPath(GtkTreeModel*, GtkTreeIter* iter) {
  return gtk_tree_path_new_from_indices(static_cast<gint>(Row(iter)), -1);
}

void GetValue(GtkTreeModel* model, GtkTreeIter* iter, gint, GValue* value) {
  g_value_init(value, G_TYPE_STRING);
  const std::string_view name = Names(model)[Row(iter)];
  // A NUL inside the name would end the C string early, so such names take the conversion below.
  // The view need not be terminated, hence the copy by length, which the value then owns.
  if (IsValidUtf8(name) && name.find('\0') == std::string_view::npos) {
    g_value_take_string(value, g_strndup(name.data(), name.size()));
  } else {
    // The toolkit calls this from C: a failed allocation must not unwind
    // through it; the row then shows nothing until it is drawn again.
    try {
      g_value_set_string(value, ToValidUtf8(name).c_str());
    } catch (...) {
      // A static string is not copied, so this fallback allocates nothing.
      g_value_set_static_string(value, "");
    }
  }
}

gboolean IterNext(GtkTreeModel* model, GtkTreeIter* iter) {
  const std::size_t next = Row(iter) + 1;
  // With 3 names, row 2 gives next = 3 and the walk ends.
  if (next >= Names(model).size()) return FALSE;
  SetIter(model, iter, next);
  return TRUE;
}

gboolean IterNthChild(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n) {
  // An empty list refuses even n = 0, so IterChildren then finds no first row.
  if (parent || n < 0 || static_cast<std::size_t>(n) >= Names(model).size()) return FALSE;
  SetIter(model, iter, n);
  return TRUE;
}

gboolean IterChildren(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent) {
  return IterNthChild(model, iter, parent, 0);
}
gboolean IterHasChild(GtkTreeModel*, GtkTreeIter*) { return FALSE; }
gint IterNChildren(GtkTreeModel* model, GtkTreeIter* iter) {
  // A null iterator asks about the top level, whose children are the rows.
  return iter ? 0 : static_cast<gint>(Names(model).size());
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
  // GObject refuses a second registration under the same name, so the type is kept after the first
  // call.
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(NameListModelClass);
    info.instance_size = sizeof(NameListModel);
    type = g_type_register_static(G_TYPE_OBJECT, "QmNameListModel", &info, GTypeFlags(0));
    const GInterfaceInfo iface{InterfaceInit, nullptr, nullptr};
    g_type_add_interface_static(type, GTK_TYPE_TREE_MODEL, &iface);
  }
  return type;
}

}  // namespace

GtkTreeModel* NameListModelNew(const NameList* names) {
  auto* model = static_cast<NameListModel*>(g_object_new(ModelType(), nullptr));
  // Only the pointer is stored, and no finalizer frees the list.
  model->names = names;
  model->stamp = static_cast<gint>(g_random_int());
  return GTK_TREE_MODEL(model);
}

// The row is not checked and must be below the list's size: signal handlers may read its name at
// once.
void NameListModelRowChanged(GtkTreeModel* model, std::size_t row) {
  GtkTreeIter iter;
  SetIter(model, &iter, row);
  GtkTreePath* path = GetPath(model, &iter);
  gtk_tree_model_row_changed(model, path, &iter);
  gtk_tree_path_free(path);
}

}  // namespace qm

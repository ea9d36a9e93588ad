// SPDX-License-Identifier: MIT
#include "widgets/file_list_box.h"

#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

#include "core/fileops.h"
#include "core/folder_scan.h"
#include "widgets/application.h"
#include "widgets/busy_cursor.h"
#include "widgets/folder_reader.h"
#include "widgets/long_work.h"
#include "widgets/name_list_model.h"

namespace qm {

namespace {

// The list folder until the program names one: a fixed text that names no
// folder, so the list starts empty (an empty text would list "/").
constexpr const char* kPlaceholderFolder = "C:\\Quillmark\\no folder";

// Status lookups of one fill on their way at once: the kernel looks up
// names of one folder in parallel.
constexpr std::size_t kLookupWindow = 64;

// The text field that has the focus in the window of `widget`, if any: it
// keeps taking keys while the list fills.
GtkWidget* FocusedTextField(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(toplevel)) return nullptr;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
  return focus && GTK_IS_ENTRY(focus) ? focus : nullptr;
}

}  // namespace

TFileListBox::TFileListBox(const ControlDef& def) : TControl(def), directory_(kPlaceholderFolder) {
  model_ = GObjectRef<GtkTreeModel>::Adopt(NameListModelNew(&names_));
  emptyModel_ = GObjectRef<GtkTreeModel>::Adopt(NameListModelNew(&noNames_));
  view_ = gtk_tree_view_new_with_model(emptyModel_.get());
  GtkTreeView* view = TreeView();
  gtk_tree_view_set_headers_visible(view, FALSE);
  gtk_tree_view_set_enable_search(view, FALSE);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes("", text, "text", 0, nullptr);
  // Every row has the same height: the view need not measure a million rows.
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_append_column(view, column);
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), view_);
  viewRef_ = GObjectRef<GtkWidget>::Sink(view_);
  gtk_widget_show_all(scroller);
  SetWidget(scroller);
  SetAccessible(view_, "Files");
  // Enter on a row and a double-click on a row raise the list's event.
  g_signal_connect(view_, "row-activated",
                   G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, TFileListBox* self) {
                     Dispatch([self, path] { self->RowActivated(path); });
                   }),
                   this);
}

// The row becomes the current entry, alone selected, as a click makes it;
// then the event runs on it.
void TFileListBox::RowActivated(GtkTreePath* path) {
  gtk_tree_view_set_cursor(TreeView(), path, nullptr, FALSE);
  RaiseEvent();
}

TFileListBox::~TFileListBox() {
  StopSelectionWatch();
  gtk_tree_view_set_model(TreeView(), nullptr);
}

void TFileListBox::Loaded() { UpdateFileList(); }

void TFileListBox::ScaleFor(const FormDef& form, int ppi) {
  TControl::ScaleFor(form, ppi);
  ApplyFont(view_);
}

void TFileListBox::UpdateFileList() {
  // The view shows the empty model while the names change, and builds its
  // rows in one pass when it gets the list's back; selection and cursor go
  // with the old rows. It is never without a model, so that the list stays
  // in the accessible tree, empty, under its name.
  const BusyCursor busy(Widget());
  const unsigned fill = ++fills_;
  gtk_tree_view_set_model(TreeView(), emptyModel_.get());
  names_.Clear();
  NameList names = ReadWhileEventsRun(fill);
  if (fill != fills_) return;  // a newer fill has set the list meanwhile
  names_ = std::move(names);
  gtk_tree_view_set_model(TreeView(), model_.get());
  WatchForFirstSelection();
}

// The view's rows come with nothing selected. A handler on the selection
// notes the first change of it and goes; while connected, nothing is
// selected. It is gone for a change of many rows, which it would only slow.
void TFileListBox::WatchForFirstSelection() {
  if (selectionWatch_) return;
  selectionWatch_ = ConnectSignal<TFileListBox, &TFileListBox::SelectionChanged>(
      gtk_tree_view_get_selection(TreeView()), "changed", this);
}

void TFileListBox::SelectionChanged() { StopSelectionWatch(); }

void TFileListBox::StopSelectionWatch() {
  if (!selectionWatch_) return;
  // A view that the toolkit destroyed with its window (closed by the window
  // manager) has let go of its selection, and the handler with it.
  if (GtkTreeSelection* selection = gtk_tree_view_get_selection(TreeView()))
    g_signal_handler_disconnect(selection, selectionWatch_);
  selectionWatch_ = 0;
}

// Reads the list folder in steps on a worker thread, its lookups through
// the request queue, while the event loop turns. Nothing when the fill is
// cancelled or overtaken by a newer one.
NameList TFileListBox::ReadWhileEventsRun(unsigned fill) {
  LongWork work({"Refresh", 0, /*showCount=*/false, FocusedTextField(view_)});
  const auto overtaken = [&] { return fill != fills_; };
  FolderScan scan(directory_);
  const auto fd = work.Run<int>(OpenFolderOp(scan.FolderToOpen()), [](int late) {
    if (late >= 0) close(late);
  });
  if (!fd || *fd < 0) return {};
  FolderReader reader(*fd);
  std::vector<std::string> lookups, more;
  const auto lookUp = [&](const std::string& name) {
    work.Post(
        FileRequest{FileRequest::Kind::Stat, name, {}, 0, reader.Fd()},
        [&scan, &more, name](const FileAnswer& answer) { scan.LookedUp(name, answer, more); }, kLookupWindow);
  };
  bool reading = true, first = true;
  while ((reading || !more.empty()) && !work.Cancelled() && !overtaken()) {
    if (reading && reader.StepReady()) {
      if (first) scan.Reserve(reader.FolderBytes());
      first = false;
      const std::string_view step = reader.TakeStep();
      reading = !step.empty();
      scan.TakeStep(step.data(), step.size(), lookups);
    }
    lookups.insert(lookups.end(), more.begin(), more.end());
    more.clear();
    for (const std::string& name : lookups) lookUp(name);
    lookups.clear();
    if (reading) {
      work.WaitUntil([&] { return reader.StepReady() || !more.empty() || overtaken(); });
    } else {
      work.WaitForPosted();
    }
  }
  if (work.Cancelled() || overtaken()) return {};
  return scan.Finish();
}

void TFileListBox::CheckIndex(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= names_.size())
    throw EListError("List index (" + std::to_string(index) + ") out of bounds");
}

int TFileListBox::TItems::Count() const noexcept { return static_cast<int>(owner_.names_.size()); }

std::string TFileListBox::TItems::operator[](int index) const {
  owner_.CheckIndex(index);
  return std::string(owner_.names_[index]);
}

std::string_view TFileListBox::TItems::View(int index) const {
  owner_.CheckIndex(index);
  return owner_.names_[index];
}

void TFileListBox::TItems::Put(int index, std::string_view text) {
  owner_.CheckIndex(index);
  owner_.names_.Replace(index, text);
  NameListModelRowChanged(owner_.model_.get(), index);
}

bool TFileListBox::Selected(int index) const {
  CheckIndex(index);
  GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
  const bool selected = gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(TreeView()), path);
  gtk_tree_path_free(path);
  return selected;
}

int TFileListBox::ItemIndex() const {
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(TreeView(), &cursor, nullptr);
  if (!cursor) return -1;
  const int row = gtk_tree_path_get_indices(cursor)[0];
  gtk_tree_path_free(cursor);
  if (row < 0 || static_cast<std::size_t>(row) >= names_.size()) return -1;
  if (row == 0 && !Selected(0)) return -1;
  return row;
}

std::vector<int> TFileListBox::SelectedRows() const {
  struct Gathered {
    std::vector<int> rows;
    std::exception_ptr failed;  // caught in the toolkit's walk, thrown again after it
  } gathered;
  if (NothingSelected()) return {};
  gtk_tree_selection_selected_foreach(
      gtk_tree_view_get_selection(TreeView()),
      [](GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer data) {
        auto* into = static_cast<Gathered*>(data);
        if (into->failed) return;
        try {
          into->rows.push_back(gtk_tree_path_get_indices(path)[0]);
        } catch (...) {
          into->failed = std::current_exception();
        }
      },
      &gathered);
  if (gathered.failed) std::rethrow_exception(gathered.failed);
  return std::move(gathered.rows);
}

TFileListBox::TSelectedEntries::Iterator TFileListBox::TSelectedEntries::begin() const {
  for (std::size_t at = 0; at < kFetchAhead; ++at) Fetch(at);
  return {this, 0};
}

TFileListBox::SelectedEntry TFileListBox::TSelectedEntries::At(std::size_t at) const {
  const int row = rows_[at];
  return {row, list_.Items.View(row)};
}

// A row that is no longer in the list is only not fetched; its own turn
// finds it gone.
void TFileListBox::TSelectedEntries::Fetch(std::size_t at) const {
  if (at >= rows_.size()) return;
  const auto row = static_cast<std::size_t>(rows_[at]);
  if (row < list_.names_.size()) __builtin_prefetch(list_.names_[row].data());
}

std::size_t TFileListBox::SelectedCount() const {
  return static_cast<std::size_t>(
      gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(TreeView())));
}

void TFileListBox::SelectAll() { gtk_tree_selection_select_all(gtk_tree_view_get_selection(TreeView())); }

namespace {

// The names given, hashed once into an open table of twice their number
// or more (a power of two). A slot is eight bytes, part of the hash and
// the name's position, so that the table of ten thousand names stays in
// the processor's cache and a name is compared only where its hash
// matches.
class NameTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  explicit NameTable(const std::vector<std::string>& names) : names_(names) {
    std::size_t size = 16;
    while (size < 2 * names.size()) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    firstOf_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t hash = Hash(names[i]);
      std::size_t at = hash & mask_;
      while (slots_[at].first != kNone && !Holds(slots_[at], hash, names[i])) at = (at + 1) & mask_;
      if (slots_[at].first == kNone)  // a name given twice keeps its first place
        slots_[at] = Slot{Tag(hash), static_cast<std::uint32_t>(i)};
      firstOf_[i] = slots_[at].first;
    }
  }
  static std::size_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
  // The first position of `name` among the names, or kNone.
  std::uint32_t Find(std::string_view name, std::size_t hash) const {
    for (std::size_t at = hash & mask_; slots_[at].first != kNone; at = (at + 1) & mask_)
      if (Holds(slots_[at], hash, name)) return slots_[at].first;
    return kNone;
  }
  // The first position of the name at position i.
  std::uint32_t FirstOf(std::size_t i) const { return firstOf_[i]; }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t first = kNone;
  };
  static std::uint32_t Tag(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  bool Holds(const Slot& slot, std::size_t hash, std::string_view name) const {
    return slot.tag == Tag(hash) && names_[slot.first] == name;
  }

  const std::vector<std::string>& names_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> firstOf_;
  std::size_t mask_ = 0;
};

}  // namespace

std::vector<std::size_t> TFileListBox::SelectFiles(const std::vector<std::string>& names) {
  if (names.size() >= NameTable::kNone) throw std::length_error("too many names to select");
  const NameTable wanted(names);
  std::vector<char> listed(names.size(), 0);
  std::vector<int> rows;
  int current = -1;
  std::uint32_t currentRank = NameTable::kNone;
  // The entries' texts lie in the order the folder was read, not in the
  // list's: each is fetched a few rows ahead of its look-up.
  constexpr std::size_t kAhead = 8;
  const std::size_t count = names_.size();
  for (std::size_t row = 0; row < count; ++row) {
    if (row + kAhead < count) __builtin_prefetch(names_[row + kAhead].data());
    const std::string_view text = names_[row];
    const std::uint32_t first = wanted.Find(text, NameTable::Hash(text));
    if (first == NameTable::kNone) continue;
    listed[first] = 1;
    rows.push_back(static_cast<int>(row));
    if (first < currentRank) {
      currentRank = first;
      current = static_cast<int>(row);
    }
  }
  SelectRows(rows, current);
  std::vector<std::size_t> unlisted;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!listed[wanted.FirstOf(i)]) unlisted.push_back(i);
  return unlisted;
}

// Puts the cursor on `current` (which selects it alone, as a click does),
// then adds the rows, in ranges of neighbours, and scrolls to the cursor.
void TFileListBox::SelectRows(const std::vector<int>& rows, int current) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(TreeView());
  // The toolkit finds selected rows by walking all of them; that walk is
  // spared where none can be, as after a fill (the cursor's own walk,
  // below, cannot be).
  if (!NothingSelected()) gtk_tree_selection_unselect_all(selection);
  if (current < 0) return;
  GtkTreePath* cursor = gtk_tree_path_new_from_indices(current, -1);
  gtk_tree_view_set_cursor(TreeView(), cursor, nullptr, FALSE);
  // Whoever watches the selection (the accessibility layer among them)
  // hears of the change once, not once for each range.
  const guint changed = g_signal_lookup("changed", GTK_TYPE_TREE_SELECTION);
  g_signal_handlers_block_matched(selection, G_SIGNAL_MATCH_ID, changed, 0, nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i + 1;
    while (end < rows.size() && rows[end] == rows[end - 1] + 1) ++end;
    GtkTreePath* from = gtk_tree_path_new_from_indices(rows[i], -1);
    GtkTreePath* to = gtk_tree_path_new_from_indices(rows[end - 1], -1);
    gtk_tree_selection_select_range(selection, from, to);
    gtk_tree_path_free(from);
    gtk_tree_path_free(to);
    i = end;
  }
  g_signal_handlers_unblock_matched(selection, G_SIGNAL_MATCH_ID, changed, 0, nullptr, nullptr, nullptr);
  g_signal_emit(selection, changed, 0);
  gtk_tree_view_scroll_to_cell(TreeView(), cursor, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(cursor);
}

}  // namespace qm

// SPDX-License-Identifier: MIT
#include "widgets/pass_preview_live.h"

#include "widgets/request_engine.h"

#include <fcntl.h>

#include "core/fileops.h"
#include "core/folder_scan.h"
#include "core/paths.h"
#include "core/progress_text.h"
#include "widgets/application.h"
#include "widgets/request_engine.h"

namespace qm {

namespace {

// A folder opened for the preview: its descriptor goes to `opened`, unless
// the prompt is gone by the time the answer comes (then it is closed).
class FolderOpening final : public detail::Pending {
 public:
  explicit FolderOpening(std::weak_ptr<std::function<void(int)>> opened) : opened_(std::move(opened)) {}
  bool Answered(const FileAnswer& answer) override {
    const std::shared_ptr<std::function<void(int)>> opened = opened_.lock();
    if (opened && !detail::Closing()) {
      (*opened)(answer.error == 0 ? answer.fd : -1);
    } else if (answer.fd >= 0) {
      close(answer.fd);
    }
    return true;
  }

 private:
  std::weak_ptr<std::function<void(int)>> opened_;
};

// Selected names gone through at once where the text changes: a selection
// of 100,000 is done before the keystroke's frame; beyond that the rest
// follows in slices, one a turn of the main loop, each well under a frame.
constexpr std::size_t kFirstSlice = 131072;
constexpr std::size_t kSlice = 32768;
// The Replace prompt's later slices last about this long, however fast the
// names go, so that a window manager's ping and the next key wait little;
// the clock is read every kStride names.
constexpr gint64 kSliceMicroseconds = 4000;
constexpr std::size_t kStride = 2048;
// A tree view takes in a model with a node for each of its rows (about
// 0.15 us a row) and lets go of it in about a quarter of that. A change of
// the list's row count that weighs up to kAtOnceRows (a selection of
// 100,000 taken in or let go of, about 20 ms) is done that way, in one
// turn; a bigger one is told to the view a row at a time at the end of the
// list (0.4 us a row added, 0.9 us a row taken away), for about
// kResizeMicroseconds a turn, the clock read every kResizeStride rows.
constexpr std::size_t kAtOnceRows = 150000;
constexpr gint64 kResizeMicroseconds = 3000;
constexpr std::size_t kResizeStride = 256;

std::size_t AtOnceWeight(std::size_t from, std::size_t to) { return to + from / 4; }

void SetLabel(GtkWidget* label, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  atk_object_set_name(gtk_widget_get_accessible(label), text.c_str());
}

GtkWidget* NewLabel() {
  GtkWidget* label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  // A longer count must not widen the prompt.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  return label;
}

void StopSource(guint& source) {
  if (source) g_source_remove(source);
  source = 0;
}

}  // namespace

PreviewFolder SelectionForPreview(const TFileListBox& list) {
  PreviewFolder folder;
  const int count = list.Items.Count();
  for (int i = 0; i < count; ++i) folder.entries.Append(list.Items.View(i));
  for (const int row : list.SelectedRows()) folder.selected.push_back(static_cast<std::uint32_t>(row));
  // As the renames of the folder have learnt it.
  folder.caseRule = FolderFoldsCase(FullPath(list.Directory(), "")) ? CaseRule::FoldAscii : CaseRule::Exact;
  return folder;
}

// --- Find ---------------------------------------------------------------------------

GtkWidget* FindCountLive::Build() {
  label_ = NewLabel();
  return label_;
}

void FindCountLive::TextChanged(const std::string& text) {
  StopSource(source_);
  text_ = text;
  done_ = count_ = 0;
  if (!Count(kFirstSlice)) source_ = g_idle_add(Turn, this);
  Show();
}

bool FindCountLive::Count(std::size_t budget) {
  const std::size_t total = folder_.selected.size();
  count_ += CountHolding(folder_, text_, done_, budget);
  done_ = text_.empty() ? total : std::min(total, done_ + budget);
  return done_ == total;
}

gboolean FindCountLive::Turn(gpointer self) {
  auto* live = static_cast<FindCountLive*>(self);
  bool more = false;
  Dispatch([&] {
    more = !live->Count(kSlice);
    if (!more) live->source_ = 0;
    live->Show();
  });
  return more;
}

void FindCountLive::Show() {
  if (!label_) return;
  std::string text =
      GroupedNumber(count_) + " of " + GroupedNumber(folder_.selected.size()) + " selected names";
  if (done_ < folder_.selected.size()) text += " so far";
  SetLabel(label_, text);
}

void FindCountLive::Closed() {
  StopSource(source_);
  label_ = nullptr;
}

// --- Replace ------------------------------------------------------------------------

ReplacePreviewLive::ReplacePreviewLive(PreviewFolder folder, std::string listFolder,
                                       TransformFor transformFor)
    : folder_(std::move(folder)),
      listFolder_(std::move(listFolder)),
      transformFor_(std::move(transformFor)) {}

ReplacePreviewLive::~ReplacePreviewLive() { Closed(); }

GtkWidget* ReplacePreviewLive::Build() {
  rows_.entries = &folder_.entries;
  model_ = GObjectRef<GtkTreeModel>::Adopt(PreviewListModelNew(&rows_));
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  countLabel_ = NewLabel();
  keptLabel_ = NewLabel();
  GtkWidget* list = PreviewListNew(model_.get(), 8, &view_);
  AtkObject* accessible = gtk_widget_get_accessible(view_);
  atk_object_set_name(accessible, "Names that change, then names kept");
  // With an accessibility layer, each row added or taken away is an event
  // for it (2 us a row, 17 us with a screen reader listening), and a flood
  // of them for a big change: the view then takes in its rows at once.
  accessible_ = !ATK_IS_NO_OP_OBJECT(accessible);
  gtk_box_pack_start(GTK_BOX(box), countLabel_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), list, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), keptLabel_, FALSE, FALSE, 0);
  StartListing();
  return box;
}

// The folder's one listing: every name in it, those the list shows too
// (the index keeps an entry's own name as the entry's).
// The folder is opened through the request queue, so that one on a dead
// mount holds no call of the window's thread: the prompt answers, and the
// preview goes by the list's names alone meanwhile.
void ReplacePreviewLive::StartListing() {
  opened_ = std::make_shared<std::function<void(int)>>([this](int fd) {
    if (fd < 0) {
      listed_ = true;  // nothing more can be known of the folder
      Restart();
      return;
    }
    reader_ = std::make_unique<FolderReader>(fd);
    listingSource_ = g_timeout_add(5, Listing, this);
  });
  detail::Send(FileRequest{FileRequest::Kind::OpenFolder, FullPath(listFolder_, ""), {}, 0, AT_FDCWD},
               new FolderOpening(opened_));
}

gboolean ReplacePreviewLive::Listing(gpointer self) {
  auto* live = static_cast<ReplacePreviewLive*>(self);
  bool more = true;
  Dispatch([&] {
    std::vector<std::string> names;
    while (more && live->reader_->StepReady()) {
      const std::string_view step = live->reader_->TakeStep();
      if (step.empty()) {
        more = false;
      } else {
        AppendListedNames(step.data(), step.size(), names);
      }
    }
    for (const std::string& name : names) live->folder_.unlisted.Append(name);
    if (!more) live->TakeListing();
  });
  if (!more) live->listingSource_ = 0;
  return more;
}

void ReplacePreviewLive::TakeListing() {
  reader_.reset();
  listed_ = true;
  // The index and the preview go with the listing's names; the view lets go
  // of the rows first.
  Detach();
  preview_.reset();
  index_.reset();
  Restart();
}

void ReplacePreviewLive::TextChanged(const std::string& text) {
  text_ = text;
  Restart();
}

// The new text's work starts from an idle turn of the main loop, below the
// toolkit's redraw: the field shows the key before the names are gone
// through, and keys typed meanwhile start it once, for the newest text.
// Until then the view shows the older text's rows, which stay as they are.
void ReplacePreviewLive::Restart() {
  StopSource(source_);
  starting_ = true;
  source_ = g_idle_add(Turn, this);
}

void ReplacePreviewLive::Detach() {
  if (view_) gtk_tree_view_set_model(GTK_TREE_VIEW(view_), nullptr);
  rows_.moves = rows_.kept = rows_.rows = 0;
}

// The first turn of a text: the older text's preview starts over in the
// same memory, and goes through as many names as a selection of 100,000,
// whose count and rows are then drawn complete in one frame.
bool ReplacePreviewLive::Begin() {
  // The view keeps its rows, shown empty, while the preview starts over.
  rows_.moves = rows_.kept = 0;
  if (!index_) index_ = std::make_unique<FolderNameIndex>(folder_);
  if (preview_) {
    preview_->StartOver(transformFor_(text_));
  } else {
    preview_ = std::make_unique<PassPreview>(*index_, transformFor_(text_));
  }
  preview_->Step(kFirstSlice);
  const bool sized = ShowRows();
  Show();
  return preview_->Done() && sized;
}

// A later turn: names for about kSliceMicroseconds, then the view's row
// count brought toward the rows found for a few ms more.
bool ReplacePreviewLive::Slice() {
  if (!preview_->Done()) {
    const gint64 until = g_get_monotonic_time() + kSliceMicroseconds;
    while (!preview_->Step(kStride) && g_get_monotonic_time() < until) {
    }
    Show();
    if (preview_->Done()) return !ShowRows();
  }
  const bool sized = !view_ || Resize(RowsWanted(), g_get_monotonic_time() + kResizeMicroseconds);
  return !preview_->Done() || !sized;
}

gboolean ReplacePreviewLive::Turn(gpointer self) {
  auto* live = static_cast<ReplacePreviewLive*>(self);
  bool more = false;
  Dispatch([&] {
    if (live->starting_) {
      live->starting_ = false;
      more = !live->Begin();
    } else {
      more = live->Slice();
    }
  });
  if (!more) live->source_ = 0;
  return more;
}

// The rows the view is to have: while a text's names are still gone
// through, at least those found so far, and the older text's longer list
// meanwhile (the rows past those shown show empty); then exactly the rows
// found.
std::size_t ReplacePreviewLive::RowsWanted() const {
  const std::size_t found = preview_->Moves().size() + preview_->Kept().size();
  return preview_->Done() ? found : std::max(found, rows_.rows);
}

// The view takes the rows found so far, and its row count is brought
// toward them (the usual case as the user types on: a text and the next
// change the same names, and the count stays). Returns whether the view
// has the rows it is to have; the later turns go on otherwise.
bool ReplacePreviewLive::ShowRows() {
  if (!view_) return true;
  rows_.moveList = &preview_->Moves();
  rows_.keptList = &preview_->Kept();
  rows_.moves = preview_->Moves().size();
  rows_.kept = preview_->Kept().size();
  const bool attached = gtk_tree_view_get_model(GTK_TREE_VIEW(view_)) == model_.get();
  const bool sized = Resize(RowsWanted(), g_get_monotonic_time() + kResizeMicroseconds);
  if (attached) RowsChanged();
  return sized;
}

// The view takes in the model anew, with `rows` rows.
void ReplacePreviewLive::Attach(std::size_t rows) {
  GtkTreeView* view = GTK_TREE_VIEW(view_);
  gtk_tree_view_set_model(view, nullptr);
  rows_.rows = rows;
  gtk_tree_view_set_model(view, model_.get());
}

// Brings the view's row count toward `wanted` until the clock passes
// `until`: at once where the change weighs little (or an accessibility
// layer follows the rows), otherwise a row at a time at the end of the
// list, the model's count changed with each, so that the view is attached
// all along and its nodes are made and freed a few thousand a turn.
// Returns whether the count is `wanted`.
bool ReplacePreviewLive::Resize(std::size_t wanted, gint64 until) {
  GtkTreeModel* model = model_.get();
  if (gtk_tree_view_get_model(GTK_TREE_VIEW(view_)) != model) {
    Attach(accessible_ ? wanted : std::min(wanted, kAtOnceRows));
  }
  while (rows_.rows != wanted) {
    if (accessible_ || AtOnceWeight(rows_.rows, wanted) <= kAtOnceRows) {
      Attach(wanted);
      break;
    }
    if (g_get_monotonic_time() >= until) break;
    for (std::size_t i = 0; i < kResizeStride && rows_.rows != wanted; ++i) {
      if (rows_.rows < wanted) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(rows_.rows), -1);
        ++rows_.rows;
        GtkTreeIter iter;
        if (gtk_tree_model_get_iter(model, &iter, path)) gtk_tree_model_row_inserted(model, path, &iter);
        gtk_tree_path_free(path);
      } else {
        --rows_.rows;
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(rows_.rows), -1);
        gtk_tree_model_row_deleted(model, path);
        gtk_tree_path_free(path);
      }
    }
  }
  return rows_.rows == wanted;
}

// The rows in sight are told that they changed (for the accessibility
// layer's copies), and the view is drawn again.
void ReplacePreviewLive::RowsChanged() {
  GtkTreeView* view = GTK_TREE_VIEW(view_);
  GtkTreePath* first = nullptr;
  GtkTreePath* last = nullptr;
  if (gtk_tree_view_get_visible_range(view, &first, &last)) {
    const gint from = gtk_tree_path_get_indices(first)[0];
    const gint to = gtk_tree_path_get_indices(last)[0];
    for (gint row = from; row <= to; ++row) {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      GtkTreeIter iter;
      if (gtk_tree_model_get_iter(model_.get(), &iter, path))
        gtk_tree_model_row_changed(model_.get(), path, &iter);
      gtk_tree_path_free(path);
    }
  }
  if (first) gtk_tree_path_free(first);
  if (last) gtk_tree_path_free(last);
  gtk_widget_queue_draw(view_);
}

void ReplacePreviewLive::Show() {
  if (!countLabel_ || !preview_) return;
  const bool done = preview_->Done() && listed_;
  std::string count = GroupedNumber(preview_->Moves().size()) + " of " +
                      GroupedNumber(preview_->SelectedCount()) + " selected names change";
  if (!done) count += " so far";
  SetLabel(countLabel_, count);
  const std::size_t kept = preview_->Kept().size();
  SetLabel(keptLabel_,
           kept == 1 ? std::string("1 keeps its name") : GroupedNumber(kept) + " keep their names");
}

void ReplacePreviewLive::Closed() {
  opened_.reset();
  StopSource(source_);
  StopSource(listingSource_);
  reader_.reset();
  Detach();
  view_ = countLabel_ = keptLabel_ = nullptr;
}

}  // namespace qm

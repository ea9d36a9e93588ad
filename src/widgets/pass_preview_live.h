// SPDX-License-Identifier: MIT
// The live parts of Find & replace's two prompts: under Find, in how many
// selected names the text occurs; under Replace, what the pass would do
// (the count of names that change, the list of them, and the names kept
// and why), worked out by the core's PassPreview as the user types. Long
// selections are worked through in slices from the main loop, so that the
// prompt goes on answering; a newer text drops the older one's work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/pass_preview.h"
#include "widgets/dialogs.h"
#include "widgets/file_list_box.h"
#include "widgets/folder_reader.h"
#include "widgets/gobject_ptr.h"
#include "widgets/preview_list.h"

namespace qm {

// The list's entries in list order and which are selected, once per command.
PreviewFolder SelectionForPreview(const TFileListBox& list);

// "N of M selected names" under the Find prompt's field.
class FindCountLive final : public PromptLive {
 public:
  explicit FindCountLive(const PreviewFolder& folder) : folder_(folder) {}
  ~FindCountLive() override { Closed(); }
  GtkWidget* Build() override;
  void TextChanged(const std::string& text) override;
  void Closed() override;
  // The label, for tests.
  GtkWidget* Label() const noexcept { return label_; }

 private:
  static gboolean Turn(gpointer self);
  bool Count(std::size_t budget);
  void Show();

  const PreviewFolder& folder_;
  GtkWidget* label_ = nullptr;
  std::string text_;
  std::size_t done_ = 0, count_ = 0;
  guint source_ = 0;
};

// The pass's preview under the Replace prompt's field. `transformFor`
// gives the pass's transform for a replacement text; the folder's names
// that the list does not show are read once, off the window's thread.
class ReplacePreviewLive final : public PromptLive {
 public:
  using TransformFor = std::function<NameTransform(const std::string& replacement)>;
  ReplacePreviewLive(PreviewFolder folder, std::string listFolder, TransformFor transformFor);
  ~ReplacePreviewLive() override;
  GtkWidget* Build() override;
  void TextChanged(const std::string& text) override;
  void Closed() override;
  GtkWidget* CountLabel() const noexcept { return countLabel_; }
  GtkWidget* KeptLabel() const noexcept { return keptLabel_; }
  GtkWidget* View() const noexcept { return view_; }
  // Whether the folder's listing has been taken in.
  bool Listed() const noexcept { return listed_; }

 private:
  static gboolean Turn(gpointer self);
  static gboolean Listing(gpointer self);
  void StartListing();
  void TakeListing();
  void Restart();
  void Detach();
  bool Begin();
  bool Slice();
  bool ShowRows();
  bool Resize(std::size_t wanted, gint64 until);
  void Attach(std::size_t rows);
  std::size_t RowsWanted() const;
  void RowsChanged();
  void Show();

  PreviewFolder folder_;
  std::string listFolder_;
  TransformFor transformFor_;
  std::unique_ptr<FolderNameIndex> index_;
  std::unique_ptr<PassPreview> preview_;
  std::unique_ptr<FolderReader> reader_;
  std::shared_ptr<std::function<void(int)>> opened_;  // while the folder's opening is on its way
  bool listed_ = false;
  bool starting_ = false;    // the next turn starts the text's work afresh
  bool accessible_ = false;  // an accessibility layer follows the view's rows
  std::string text_;
  PreviewRows rows_;
  GObjectRef<GtkTreeModel> model_;
  GtkWidget* countLabel_ = nullptr;
  GtkWidget* keptLabel_ = nullptr;
  GtkWidget* view_ = nullptr;
  guint source_ = 0, listingSource_ = 0;
};

}  // namespace qm

// SPDX-License-Identifier: MIT
// The file list: the plain files of one folder, in name order, any number
// of them selected, one of them perhaps the current entry. Its event
// (OnDblClick) runs on Enter on a row and on a double-click on a row.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"
#include "widgets/controls.h"

namespace qm {

// A position outside the list.
class EListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class TFileListBox : public TControl {
 public:
  explicit TFileListBox(const ControlDef& def);
  ~TFileListBox() override;

  // The list folder, stored as given.
  const std::string& Directory() const noexcept { return directory_; }
  void SetDirectory(const std::string& folder) { directory_ = folder; }

  // Empties the list and reads the list folder again.
  void UpdateFileList();

  // The entries: count, read, and replace in place.
  class TItems {
   public:
    int Count() const noexcept;
    std::string operator[](int index) const;
    // The same without a copy; the view lasts until the list changes.
    std::string_view View(int index) const;
    // The entry keeps its position, its selection and its cursor.
    void Put(int index, std::string_view text);

   private:
    friend class TFileListBox;
    explicit TItems(TFileListBox& owner) : owner_(owner) {}
    TFileListBox& owner_;
  };
  TItems Items{*this};

  bool Selected(int index) const;
  std::size_t SelectedCount() const;
  // The entry that holds the keyboard cursor, or -1. The first entry counts
  // only while it is selected, since the view puts its cursor there on its
  // own when it takes the focus.
  int ItemIndex() const;
  void SelectAll();
  // Selects exactly the entries whose texts are among `names`; the entry of
  // the first of them in the order given that the list holds becomes the
  // current entry, scrolled into view. Gives the positions in `names` of
  // those that no entry reads. The names are hashed once, so that this
  // costs one look-up per entry, whatever their number.
  std::vector<std::size_t> SelectFiles(const std::vector<std::string>& names);

  GtkTreeView* TreeView() const noexcept { return GTK_TREE_VIEW(view_); }
  GtkWidget* FocusWidget() const noexcept override { return view_; }
  void ScaleFor(const FormDef& form, int ppi) override;
  void Loaded() override;

 private:
  void CheckIndex(int index) const;
  void SelectRows(const std::vector<int>& rows, int current);
  void WatchForFirstSelection();
  void SelectionChanged();
  void StopSelectionWatch();
  bool NothingSelected() const noexcept { return selectionWatch_ != 0; }
  void RowActivated(GtkTreePath* path);
  NameList ReadWhileEventsRun(unsigned fill);

  std::string directory_;
  NameList names_;
  unsigned fills_ = 0;  // fills begun; a fill overtaken by a newer one is abandoned
  GObjectRef<GtkTreeModel> model_;
  // What the view shows while a fill reads the folder: a model of no rows.
  // A view without a model is of no known role to a screen reader, which
  // then does not find the list at all.
  NameList noNames_;
  GObjectRef<GtkTreeModel> emptyModel_;
  GtkWidget* view_ = nullptr;
  GObjectRef<GtkWidget> viewRef_;  // the view outlives its window's destruction
  gulong selectionWatch_ = 0;      // connected from a fill to the first change of the selection
};

}  // namespace qm

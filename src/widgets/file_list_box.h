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
  // The positions of the selected entries, in list order, read in one walk
  // of the view's rows: asking Selected of each entry costs a search of the
  // view's rows apiece, which a pass over a long list cannot afford.
  std::vector<int> SelectedRows() const;

  // The selected entries in list order, each its position and its text,
  // for a pass over them: the positions are read once, as SelectedRows
  // reads them, and each text in place when the pass comes to it; a text
  // lasts until the list changes. The texts lie in the order the folder
  // was read, not in the list's, so each is fetched a few entries ahead.
  struct SelectedEntry {
    int row;
    std::string_view text;
  };
  class TSelectedEntries {
   public:
    class Iterator {
     public:
      SelectedEntry operator*() const { return of_->At(at_); }
      Iterator& operator++() {
        of_->Fetch(++at_ + kFetchAhead - 1);
        return *this;
      }
      bool operator==(const Iterator& other) const noexcept { return at_ == other.at_; }

     private:
      friend class TSelectedEntries;
      Iterator(const TSelectedEntries* of, std::size_t at) : of_(of), at_(at) {}
      const TSelectedEntries* of_;
      std::size_t at_;
    };
    Iterator begin() const;
    Iterator end() const { return {this, rows_.size()}; }

   private:
    friend class TFileListBox;
    explicit TSelectedEntries(const TFileListBox& list) : list_(list), rows_(list.SelectedRows()) {}
    // How many entries ahead of the pass their texts are fetched.
    static constexpr std::size_t kFetchAhead = 8;
    SelectedEntry At(std::size_t at) const;
    void Fetch(std::size_t at) const;
    const TFileListBox& list_;
    std::vector<int> rows_;
  };
  TSelectedEntries SelectedEntries() const { return TSelectedEntries(*this); }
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

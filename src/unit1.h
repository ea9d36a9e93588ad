// SPDX-License-Identifier: MIT
// The main window and its handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handover.h"
#include "core/rename_history.h"
#include "widgets/controls.h"
#include "widgets/directory_edit.h"
#include "widgets/file_list_box.h"
#include "widgets/form.h"
#include "widgets/list_renamer.h"
#include "widgets/long_work.h"
#include "widgets/rename_journal.h"

using qm::TButton;
using qm::TDirectoryEdit;
using qm::TFileListBox;
using qm::TObject;

class TForm1 : public qm::TForm {
 public:
  TForm1();
  ~TForm1() override;

  TDirectoryEdit* DirectoryEdit1 = nullptr;
  TFileListBox* FileListBox1 = nullptr;
  TButton* ButtonAbout = nullptr;
  TButton* ButtonClose = nullptr;
  TButton* ButtonDelete = nullptr;
  TButton* ButtonFindReplace = nullptr;
  TButton* ButtonLowerCase = nullptr;
  TButton* ButtonOpen = nullptr;
  TButton* ButtonRefresh = nullptr;
  TButton* ButtonRename = nullptr;
  TButton* ButtonSelectAll = nullptr;
  TButton* ButtonUpperCase1 = nullptr;

  void FormCreate(TObject* Sender);
  void FormResize(TObject* Sender);
  void DirectoryEdit1Change(TObject* Sender);
  void ButtonAboutClick(TObject* Sender);
  void ButtonCloseClick(TObject* Sender);
  void ButtonDeleteClick(TObject* Sender);
  void ButtonFindReplaceClick(TObject* Sender);
  void ButtonLowerCaseClick(TObject* Sender);
  void ButtonOpenClick(TObject* Sender);
  void ButtonRefreshClick(TObject* Sender);
  void ButtonRenameClick(TObject* Sender);
  void ButtonSelectAllClick(TObject* Sender);
  void ButtonUpperCase1Click(TObject* Sender);
  // Enter on a row, or a double-click on it.
  void FileListBox1DblClick(TObject* Sender);
  // Folders or files dropped from a file manager.
  void FormDropFiles(TObject* Sender, const std::vector<std::string>& FileNames);
  // Ctrl+Z, and Ctrl+Shift+Z or Ctrl+Y.
  void ActionUndoExecute(TObject* Sender);
  void ActionRedoExecute(TObject* Sender);
  // Ctrl+L: to the chooser's text, as to a file manager's location bar.
  void ActionFocusFolderExecute(TObject* Sender);

  // The settings file that remembers the chosen folder, in the working
  // directory.
  static constexpr const char* kSettingsFile = "Quillmark.ini";
  // The folder, or the files, named on the command line: when there are
  // any, the window starts on them and the settings file is not read.
  static inline std::vector<std::string> StartItems;
  static std::string AboutText();

 private:
  void Publish(Published& published) override;
  void LoadStartFolder();
  void RecoverThenLoadStartFolder();
  std::optional<qm::Handover> OpenHandedOver(const std::vector<std::string>& items, qm::LoneMissing lone);
  void ReportLeftOut(const qm::Handover& handover);
  template <class Transform>
  void SelectionPass(const char* caption, Transform transform);
  // The undo history of the folder the list shows, as the journal keeps
  // it, once a key asks for it; after the first command of this run, the
  // history is this run's.
  void BringBackHistory();
  void Moved() {
    historyPending_ = false;
    sessionMoved_ = true;
  }

  // The renames of this run, to be taken back and made again.
  qm::RenameHistory history_;
  // Every command that moves files, before its first request.
  qm::RenameJournal journal_;
  guint recovery_ = 0;  // the start's recovery, while it waits for the loop
  bool historyPending_ = false;
  bool sessionMoved_ = false;
  // Renames the entries' files as long work, Undo and Redo included.
  qm::ListRenamer renamer_{FileListBox1, DirectoryEdit1, history_, journal_};
};

extern TForm1* Form1;

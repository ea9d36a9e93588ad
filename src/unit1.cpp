// SPDX-License-Identifier: MIT
#include "unit1.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "core/fileops.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/transforms.h"
#include "unit1_form.h"
#include "widgets/application.h"
#include "widgets/busy_cursor.h"
#include "widgets/dialogs.h"
#include "widgets/list_renamer.h"
#include "widgets/open_document.h"
#include "widgets/pass_preview_live.h"

using qm::Application;

TForm1* Form1 = nullptr;

TForm1::TForm1() : TForm(&kTForm1Resource) {}

TForm1::~TForm1() {
  if (recovery_) g_source_remove(recovery_);
}

void TForm1::Publish(Published& p) {
  p.Field("DirectoryEdit1", DirectoryEdit1);
  p.Field("FileListBox1", FileListBox1);
  p.Field("ButtonAbout", ButtonAbout);
  p.Field("ButtonClose", ButtonClose);
  p.Field("ButtonDelete", ButtonDelete);
  p.Field("ButtonFindReplace", ButtonFindReplace);
  p.Field("ButtonLowerCase", ButtonLowerCase);
  p.Field("ButtonOpen", ButtonOpen);
  p.Field("ButtonRefresh", ButtonRefresh);
  p.Field("ButtonRename", ButtonRename);
  p.Field("ButtonSelectAll", ButtonSelectAll);
  p.Field("ButtonUpperCase1", ButtonUpperCase1);
  p.Method("FormCreate", this, &TForm1::FormCreate);
  p.Method("FormResize", this, &TForm1::FormResize);
  p.Method("DirectoryEdit1Change", this, &TForm1::DirectoryEdit1Change);
  p.Method("ButtonAboutClick", this, &TForm1::ButtonAboutClick);
  p.Method("ButtonCloseClick", this, &TForm1::ButtonCloseClick);
  p.Method("ButtonDeleteClick", this, &TForm1::ButtonDeleteClick);
  p.Method("ButtonFindReplaceClick", this, &TForm1::ButtonFindReplaceClick);
  p.Method("ButtonLowerCaseClick", this, &TForm1::ButtonLowerCaseClick);
  p.Method("ButtonOpenClick", this, &TForm1::ButtonOpenClick);
  p.Method("ButtonRefreshClick", this, &TForm1::ButtonRefreshClick);
  p.Method("ButtonRenameClick", this, &TForm1::ButtonRenameClick);
  p.Method("ButtonSelectAllClick", this, &TForm1::ButtonSelectAllClick);
  p.Method("ButtonUpperCase1Click", this, &TForm1::ButtonUpperCase1Click);
  p.Method("ActionUndoExecute", this, &TForm1::ActionUndoExecute);
  p.Method("ActionRedoExecute", this, &TForm1::ActionRedoExecute);
  p.Method("ActionFocusFolderExecute", this, &TForm1::ActionFocusFolderExecute);
  p.Method("FileListBox1DblClick", this, &TForm1::FileListBox1DblClick);
  p.Method("FormDropFiles", this, &TForm1::FormDropFiles);
}

// --- Start-up, layout, About -----------------------------------------------

// Where an earlier run was cut off in the middle of a command, the window
// shows at once, empty, and the start folder is filled once what the
// command left in between is put right, so that the list never shows a
// file in between; the window answers meanwhile.
void TForm1::FormCreate(TObject*) {
  journal_.Open();
  if (journal_.CutOff()) {
    recovery_ = g_idle_add(
        [](gpointer data) {
          auto* form = static_cast<TForm1*>(data);
          form->recovery_ = 0;
          qm::Dispatch([form] { form->RecoverThenLoadStartFolder(); });
          return gboolean{G_SOURCE_REMOVE};
        },
        this);
  } else {
    LoadStartFolder();
  }
  SetPosition(400, 200);
}

void TForm1::RecoverThenLoadStartFolder() {
  journal_.Recover();
  LoadStartFolder();
}

void TForm1::FormResize(TObject*) { FileListBox1->SetWidth(ButtonSelectAll->Left() - 40); }

std::string TForm1::AboutText() {
  return "quillmark@example.org, 4 April 2021.\r"
         "Built with " QM_CXX_VERSION " and GTK " +
         std::to_string(gtk_major_version) + "." + std::to_string(gtk_minor_version) + "." +
         std::to_string(gtk_micro_version) + ".\r" + "Close button saves directory name";
}

void TForm1::ButtonAboutClick(TObject*) { qm::ShowMessage(AboutText()); }

// --- The remembered folder ---------------------------------------------------

// The folder or the files from the command line, or else the remembered
// folder, go into the chooser, which fills the list before the window is
// shown. Every failure here is silent, including one of the change handler
// that the folder sets off.
void TForm1::LoadStartFolder() {
  try {
    if (StartItems.empty()) {
      if (const auto folder = qm::ReadSettingsFirstLine(kSettingsFile)) DirectoryEdit1->SetDirectory(*folder);
      return;
    }
    if (const auto handover = OpenHandedOver(StartItems, qm::LoneMissing::Folder)) ReportLeftOut(*handover);
  } catch (...) {
  }
}

// Items handed over by the command line or a drop: the folder they name
// becomes the chooser's text, as if typed, and the files among them that it
// lists are selected. Nothing when the look-up is cancelled.
std::optional<qm::Handover> TForm1::OpenHandedOver(const std::vector<std::string>& items,
                                                   qm::LoneMissing lone) {
  std::optional<qm::Handover> handover;
  {
    qm::LongWork work({"Refresh", 0, /*showCount=*/false});
    handover = work.Run<qm::Handover>(qm::HandoverOp(items, lone));
  }
  if (!handover) return std::nullopt;
  DirectoryEdit1->SetDirectory(handover->folder);
  if (!handover->names.empty()) handover->unlisted = FileListBox1->SelectFiles(handover->names);
  return handover;
}

// One line on standard error for the files that were not selected.
void TForm1::ReportLeftOut(const qm::Handover& handover) {
  std::optional<qm::LeftOut> leftOut;
  {
    qm::LongWork work({"Refresh", 0, /*showCount=*/false});
    leftOut = work.Run<qm::LeftOut>(qm::LeftOutOp(handover));
  }
  if (leftOut) std::fputs(qm::LeftOutLine(*leftOut).c_str(), stderr);
}

void TForm1::ButtonCloseClick(TObject*) {
  qm::WriteSettings(kSettingsFile, DirectoryEdit1->Directory());  // failures are silent
  std::exit(1);
}

// --- Folder chooser and list --------------------------------------------------

void TForm1::DirectoryEdit1Change(TObject*) {
  const std::string& folder = DirectoryEdit1->Directory();
  if (folder == FileListBox1->Directory()) return;
  FileListBox1->SetDirectory(folder);
  if (!sessionMoved_) historyPending_ = true;
  FileListBox1->UpdateFileList();
}

void TForm1::ButtonRefreshClick(TObject*) { FileListBox1->UpdateFileList(); }

void TForm1::ActionFocusFolderExecute(TObject*) {
  DirectoryEdit1->SetFocus();
  DirectoryEdit1->SelectAll();
}

// Dropped items open as those of the command line do, except that a lone
// one that names nothing stands for its folder.
void TForm1::FormDropFiles(TObject*, const std::vector<std::string>& FileNames) {
  OpenHandedOver(FileNames, qm::LoneMissing::File);
}

void TForm1::ButtonSelectAllClick(TObject*) { FileListBox1->SelectAll(); }

// --- Renaming -------------------------------------------------------------------

// Every selected entry, from the first to the last, gets its new text, and
// its file the new name; the renames made become one undo step.
template <class Transform>
void TForm1::SelectionPass(const char* caption, Transform transform) {
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  Moved();
  qm::ListRenamer::Pass pass(renamer_, {caption, FileListBox1->SelectedCount(), /*showCount=*/true});
  pass.LookAheadAtSelection();
  // The window takes no input while the pass runs, so the selection read at
  // its start holds; each entry's text is read in place, and transformed
  // before the pass lets any event through.
  for (const auto [row, text] : FileListBox1->SelectedEntries()) {
    if (pass.Cancelled()) break;
    pass.RenameEntry(row, transform(text));
  }
  pass.Finish();
}

void TForm1::ButtonUpperCase1Click(TObject*) {
  SelectionPass("UPPER CASE", [](std::string_view name) { return qm::UpperCaseAscii(name); });
}

void TForm1::ButtonLowerCaseClick(TObject*) {
  SelectionPass("lower case", [](std::string_view name) { return qm::LowerCaseAscii(name); });
}

// The Find prompt counts the selected names that hold the text typed; the
// Replace prompt shows what the pass would rename and what it would keep,
// as the user types.
void TForm1::ButtonFindReplaceClick(TObject*) {
  qm::PreviewFolder selection = qm::SelectionForPreview(*FileListBox1);
  qm::FindCountLive findCount(selection);
  const std::string search = qm::InputBox("Find", "Text to find:", "", findCount);
  qm::ReplacePreviewLive preview(
      std::move(selection), FileListBox1->Directory(),
      [&search](const std::string& replacement) { return qm::FindReplaceTransform(search, replacement); });
  const std::string replacement = qm::InputBox("Replace", "New text:", search, preview);
  SelectionPass("Find & replace",
                [&](std::string_view name) { return qm::FindReplace(name, search, replacement); });
}

void TForm1::ButtonRenameClick(TObject*) {
  const int index = FileListBox1->ItemIndex();
  const std::string entryText = FileListBox1->Items[index];
  const std::string newText = qm::InputBox("Input", "New name", entryText);
  if (newText.empty() || newText == entryText) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  Moved();
  qm::ListRenamer::Pass pass(renamer_, {"Rename", 1, /*showCount=*/true});
  pass.RenameEntry(index, newText);
  pass.Finish();
}

// --- Undo and Redo -----------------------------------------------------------------

void TForm1::BringBackHistory() {
  if (!historyPending_) return;
  historyPending_ = false;
  history_ = journal_.HistoryOf(qm::FullPath(DirectoryEdit1->Directory(), ""));
}

void TForm1::ActionUndoExecute(TObject*) {
  BringBackHistory();
  if (!history_.CanUndo()) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  Moved();
  qm::LongWork work({"Undo", history_.UndoSize(), /*showCount=*/true});
  renamer_.Undo(work);
}

void TForm1::ActionRedoExecute(TObject*) {
  BringBackHistory();
  if (!history_.CanRedo()) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  Moved();
  qm::LongWork work({"Redo", history_.RedoSize(), /*showCount=*/true});
  renamer_.Redo(work);
}

// --- Open and Delete ---------------------------------------------------------------

void TForm1::ButtonOpenClick(TObject*) {
  const std::string entryText = FileListBox1->Items[FileListBox1->ItemIndex()];
  qm::OpenDocument(qm::FullPath(FileListBox1->Directory(), entryText));
}

void TForm1::FileListBox1DblClick(TObject*) { ButtonOpenClick(ButtonOpen); }

void TForm1::ButtonDeleteClick(TObject*) {
  if (Application.MessageBox("Really?", "Delete selected files?", qm::MB_YESNOCANCEL) != qm::IDYES) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  {
    qm::LongWork work({"Delete", FileListBox1->SelectedCount(), /*showCount=*/false});
    work.InFolder(qm::FullPath(FileListBox1->Directory(), ""));
    renamer_.LookAheadAtSelection(work, FileListBox1->Directory(), /*lastFirst=*/true);
    const std::vector<int> rows = FileListBox1->SelectedRows();
    for (auto row = rows.rbegin(); row != rows.rend() && !work.Cancelled(); ++row)
      work.Queue(qm::RemoveFileOp(qm::FullPath(FileListBox1->Directory(), FileListBox1->Items[*row])));
    work.Finish();
  }
  FileListBox1->UpdateFileList();
}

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
#include "widgets/open_document.h"

using qm::Application;

TForm1* Form1 = nullptr;

TForm1::TForm1() : TForm(&kTForm1Resource) {}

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

void TForm1::FormCreate(TObject*) {
  LoadStartFolder();
  SetPosition(400, 200);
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

// Shows the new text in the entry and asks for the rename. A rename that is
// refused, or not answered before Cancel, gives the entry its old text back,
// so the list never shows a name under which the file does not exist. A
// rename that took effect goes into the command's undo step.
void TForm1::RenameEntry(qm::LongWork& work, int index, const std::string& entryText,
                         const std::string& newText, qm::RenameStep& step) {
  const std::string& folder = DirectoryEdit1->Directory();
  const std::string oldPath = qm::FullPath(folder, entryText);
  FileListBox1->Items.Put(index, newText);
  const std::string newPath = qm::FullPath(folder, newText);
  Move(work, oldPath, newPath, [=, this, &step](std::optional<qm::RenameOutcome> outcome) {
    // The list may have been read again meanwhile (an error ended the pass).
    if (outcome != qm::RenameOutcome::Renamed && outcome != qm::RenameOutcome::SameFile &&
        index < FileListBox1->Items.Count())
      FileListBox1->Items.Put(index, entryText);
    if (outcome == qm::RenameOutcome::Renamed) step.Add(oldPath, newPath, static_cast<std::uint32_t>(index));
  });
}

// One never-replacing rename as part of long work: `done` gets its
// outcome, or nothing when the work was cancelled before it was answered.
void TForm1::Move(qm::LongWork& work, const std::string& from, const std::string& to,
                  std::function<void(std::optional<qm::RenameOutcome>)> done, qm::RenameHistory::Made by) {
  work.Queue<qm::RenameResult>(
      qm::RenameNoReplaceOp(from, to),
      [&work, done = std::move(done)](std::optional<qm::RenameResult> result) {
        work.Advance();
        done(result ? std::optional(result->outcome) : std::nullopt);
      },
      [this, from, to, by](qm::RenameResult late) {
        if (late.outcome == qm::RenameOutcome::Renamed) TookEffectLate(from, to, by);
      });
}

// A rename answered after its command was cancelled: the list shows it, and
// it can be taken back on its own.
void TForm1::TookEffectLate(const std::string& from, const std::string& to, qm::RenameHistory::Made by) {
  qm::RenameStep step;
  step.Add(from, to);
  ShowMoves(step);
  history_.RecordLate(std::move(step), by);
}

template <class Transform>
void TForm1::SelectionPass(const char* caption, Transform transform) {
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  qm::RenameStep step;  // outlives the work, whose answers go into it
  qm::LongWork work({caption, FileListBox1->SelectedCount(), /*showCount=*/true});
  work.InFolder(qm::FullPath(DirectoryEdit1->Directory(), ""));
  LookAheadAtSelection(work, DirectoryEdit1->Directory(), /*lastFirst=*/false);
  const int count = FileListBox1->Items.Count();
  for (int i = 0; i < count && !work.Cancelled(); ++i) {
    if (!FileListBox1->Selected(i)) continue;
    const std::string entryText = FileListBox1->Items[i];
    RenameEntry(work, i, entryText, transform(entryText), step);
  }
  work.Finish();
  history_.Record(std::move(step));
}

void TForm1::ButtonUpperCase1Click(TObject*) {
  SelectionPass("UPPER CASE", [](const std::string& name) { return qm::UpperCaseAscii(name); });
}

void TForm1::ButtonLowerCaseClick(TObject*) {
  SelectionPass("lower case", [](const std::string& name) { return qm::LowerCaseAscii(name); });
}

void TForm1::ButtonFindReplaceClick(TObject*) {
  const std::string search = qm::InputBox("Find", "Text to find:", "");
  const std::string replacement = qm::InputBox("Replace", "New text:", search);
  SelectionPass("Find & replace",
                [&](const std::string& name) { return qm::FindReplace(name, search, replacement); });
}

void TForm1::ButtonRenameClick(TObject*) {
  const int index = FileListBox1->ItemIndex();
  const std::string entryText = FileListBox1->Items[index];
  const std::string newText = qm::InputBox("Input", "New name", entryText);
  if (newText.empty() || newText == entryText) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  qm::RenameStep step;  // outlives the work, whose answers go into it
  qm::LongWork work({"Rename", 1, /*showCount=*/true});
  work.InFolder(qm::FullPath(DirectoryEdit1->Directory(), ""));
  RenameEntry(work, index, entryText, newText, step);
  work.Finish();
  history_.Record(std::move(step));
}

// The files of the selected entries, in the order a pass over them goes,
// for the work to look up ahead of its requests.
void TForm1::LookAheadAtSelection(qm::LongWork& work, const std::string& folder, bool lastFirst) {
  const int count = FileListBox1->Items.Count();
  work.LookAhead([this, folder, count, lastFirst, n = 0](std::string& path) mutable {
    for (; n < count; ++n) {
      const int i = lastFirst ? count - 1 - n : n;
      if (i >= FileListBox1->Items.Count() || !FileListBox1->Selected(i)) continue;
      qm::FullPathInto(path, folder, FileListBox1->Items[i]);
      ++n;
      return true;
    }
    return false;
  });
}

// --- Undo and Redo -----------------------------------------------------------------

namespace {

// The files that a step's renames start from, in the order an Undo (last
// rename first, from its new name) or a Redo goes. It keeps its own copy of
// the step, which the history gives up while the work runs.
std::function<bool(std::string&)> StartsOf(qm::RenameStep step, bool undo) {
  return [step = std::move(step), undo, n = std::size_t{0}](std::string& path) mutable {
    if (n == step.Size()) return false;
    const std::size_t i = undo ? step.Size() - 1 - n : n;
    path.assign(undo ? step.To(i) : step.From(i));
    ++n;
    return true;
  };
}

}  // namespace

// Each move is shown as soon as it is made, while the next ones are on
// their way.
qm::RenameHistory::Mover TForm1::MoverFor(qm::LongWork& work, MovesShown& shown, qm::RenameHistory::Made by) {
  return [this, &work, &shown, by](const std::string& from, const std::string& to, std::uint32_t entry,
                                   qm::RenameHistory::MoveDone done) {
    Move(
        work, from, to,
        [this, &shown, from, to, entry, done = std::move(done)](std::optional<qm::RenameOutcome> outcome) {
          if (outcome == qm::RenameOutcome::Renamed) ShowMove(shown, from, to, entry);
          done(outcome);
        },
        by);
  };
}

// A move shows in the entry its rename was recorded from, while that entry
// still names the file by the chooser folder, as the rename commands form
// paths. Otherwise (the list was read again, or a move leaves the folder)
// no further move is shown so, and the end shows them all as ShowMoves does.
void TForm1::ShowMove(MovesShown& shown, const std::string& from, const std::string& to,
                      std::uint32_t entry) {
  if (shown.missed) return;
  const std::string& folder = DirectoryEdit1->Directory();
  const std::optional<std::string> text = qm::EntryTextFor(folder, to);
  if (!text || entry >= static_cast<std::uint32_t>(FileListBox1->Items.Count())) {
    shown.missed = true;
    return;
  }
  const int index = static_cast<int>(entry);
  std::string before = FileListBox1->Items[index];
  qm::FullPathInto(shown.path, folder, before);
  if (shown.path != from) {
    shown.missed = true;
    return;
  }
  FileListBox1->Items.Put(index, *text);
  shown.before.emplace_back(index, std::move(before));
}

// Where a move could not be shown as it was made, the entries go back to
// their texts and every move is shown from there.
void TForm1::FinishShowingMoves(qm::LongWork& work, MovesShown& shown, const qm::RenameStep& moves) {
  if (!shown.missed) return;
  for (auto it = shown.before.rbegin(); it != shown.before.rend(); ++it) {
    if (it->first < FileListBox1->Items.Count()) FileListBox1->Items.Put(it->first, it->second);
  }
  ShowMoves(moves, &work);
}

void TForm1::ActionUndoExecute(TObject*) {
  if (!history_.CanUndo()) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  qm::LongWork work({"Undo", history_.UndoSize(), /*showCount=*/true});
  work.InFolder(qm::FolderPrefix(history_.NextUndo().From(0)));
  work.LookAhead(StartsOf(history_.NextUndo(), /*undo=*/true));
  MovesShown shown;
  FinishShowingMoves(work, shown, history_.Undo(MoverFor(work, shown, qm::RenameHistory::Made::ByUndo), [&] {
    work.Finish();
  }));
}

void TForm1::ActionRedoExecute(TObject*) {
  if (!history_.CanRedo()) return;
  const qm::BusyCursor busy(GTK_WIDGET(Window()));
  qm::LongWork work({"Redo", history_.RedoSize(), /*showCount=*/true});
  work.InFolder(qm::FolderPrefix(history_.NextRedo().From(0)));
  work.LookAhead(StartsOf(history_.NextRedo(), /*undo=*/false));
  MovesShown shown;
  FinishShowingMoves(work, shown, history_.Redo(MoverFor(work, shown, qm::RenameHistory::Made::ByRedo), [&] {
    work.Finish();
  }));
}

// Every entry that names a moved file by the chooser folder, as the rename
// commands form paths, gets the file's new name in place; nothing else in
// the list changes and the folder is not read. Within a command's `work`,
// the window goes on answering while a long list is gone through.
void TForm1::ShowMoves(const qm::RenameStep& moves, qm::LongWork* work) {
  if (moves.Empty()) return;
  qm::MovedFiles moved(moves);
  const std::string& folder = DirectoryEdit1->Directory();
  std::string path;  // one buffer for every entry's path
  // The main window takes no input meanwhile, so neither the folder nor
  // the list changes while events are handled.
  for (int i = 0; i < FileListBox1->Items.Count(); ++i) {
    if (work && i % 64 == 0) work->Breathe();
    qm::FullPathInto(path, folder, FileListBox1->Items[i]);
    const auto now = moved.Find(path);
    if (!now) continue;
    if (const auto text = qm::EntryTextFor(folder, *now)) FileListBox1->Items.Put(i, *text);
  }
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
    LookAheadAtSelection(work, FileListBox1->Directory(), /*lastFirst=*/true);
    const int count = FileListBox1->Items.Count();
    for (int i = count - 1; i >= 0 && !work.Cancelled(); --i) {
      if (!FileListBox1->Selected(i)) continue;
      work.Queue<int>(qm::RemoveFileOp(qm::FullPath(FileListBox1->Directory(), FileListBox1->Items[i])),
                      [&work](std::optional<int>) { work.Advance(); });
    }
    work.Finish();
  }
  FileListBox1->UpdateFileList();
}

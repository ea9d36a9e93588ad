// SPDX-License-Identifier: MIT
// The main window's form definition: the window and its controls as data,
// in design pixels of a 192 pixels-per-inch design.
#include "unit1_form.h"

namespace {

using qm::ControlDef;
using qm::ControlKind;
using enum qm::Anchor;

constexpr qm::FontDef kFont{"Segoe UI", -29, qm::Colour::Black};
constexpr unsigned kTopRight = kAnchorTop | kAnchorRight;

// The form is a table, each control a row of fields in a few lines, as in
// a form file: easier to read than the one field a line that the formatter
// would make of it.
// clang-format off

// One button of the column on the right.
constexpr ControlDef Button(std::string_view name, std::string_view caption,
                            std::string_view hint, int top, int tabOrder,
                            std::string_view onClick) {
  return ControlDef{.name = name, .kind = ControlKind::Button, .caption = caption,
                    .hint = hint, .left = 800, .top = top, .width = 272, .height = 64,
                    .anchors = kTopRight, .tabOrder = tabOrder, .onEvent = onClick,
                    .font = kFont};
}

constexpr ControlDef kControls[] = {
    {.name = "DirectoryEdit1", .kind = ControlKind::DirectoryEdit, .caption = "",
     .hint = "Select folder", .left = 37, .top = 26, .width = 1035, .height = 51,
     .anchors = kAnchorTop | kAnchorLeft | kAnchorRight, .autoHeight = true, .tabOrder = 0,
     .onEvent = "DirectoryEdit1Change", .font = kFont, .buttonWidth = 46},
    {.name = "FileListBox1", .kind = ControlKind::FileListBox, .caption = "",
     .hint = "Click to select", .left = 25, .top = 102, .width = 728, .height = 1076,
     .anchors = kAnchorTop, .leftOnMargin = true, .bottomOnMargin = true, .tabOrder = 1,
     .onEvent = "FileListBox1DblClick",
     .font = kFont},
    Button("ButtonAbout", "About", "Author and date", 102, 7, "ButtonAboutClick"),
    Button("ButtonClose", "Close", "Terminate & save directory name", 179, 8, "ButtonCloseClick"),
    [] {
      ControlDef d = Button("ButtonDelete", "Delete", "Delete selected files", 256, 9,
                            "ButtonDeleteClick");
      d.font.colour = qm::Colour::Red;
      d.background = qm::Colour::Black;
      return d;
    }(),
    Button("ButtonFindReplace", "Find && replace", "Replace text in selected items", 336, 4,
           "ButtonFindReplaceClick"),
    Button("ButtonLowerCase", "lower case", "Set selected filenames to lower case", 416, 5,
           "ButtonLowerCaseClick"),
    Button("ButtonOpen", "Open Document", "Open selected file", 496, 11, "ButtonOpenClick"),
    Button("ButtonRefresh", "Refresh", "Read the directory and list filenames", 576, 10,
           "ButtonRefreshClick"),
    Button("ButtonRename", "Rename", "Change name of a selected item", 656, 3,
           "ButtonRenameClick"),
    Button("ButtonSelectAll", "Select all", "Select all items in the list", 736, 2,
           "ButtonSelectAllClick"),
    Button("ButtonUpperCase1", "UPPER CASE", "Set selected filenames to upper case", 816, 6,
           "ButtonUpperCase1Click"),
};
// clang-format on

// The keys of a file manager, each running its button's handler, and
// taking the last rename back and making it again. Delete and Ctrl+A act
// only in the list: in the chooser's text they keep their text meanings.
constexpr qm::ShortcutDef kShortcuts[] = {
    {"F2", "ButtonRenameClick"},
    {"Delete", "ButtonDeleteClick", "FileListBox1"},
    {"KP_Delete", "ButtonDeleteClick", "FileListBox1"},
    {"F5", "ButtonRefreshClick"},
    {"<Control>r", "ButtonRefreshClick"},
    {"<Control>a", "ButtonSelectAllClick", "FileListBox1"},
    {"<Control>l", "ActionFocusFolderExecute"},
    {"<Control>z", "ActionUndoExecute"},
    {"<Control><Shift>z", "ActionRedoExecute"},
    {"<Control>y", "ActionRedoExecute"},
};

}  // namespace

const qm::FormDef kTForm1Resource{
    .className = "TForm1",
    .caption = "Quillmark",
    .clientWidth = 1099,
    .clientHeight = 1203,
    .borderWidth = 25,
    .designTimePpi = 192,
    .onCreate = "FormCreate",
    .onResize = "FormResize",
    .controls = kControls,
    .shortcuts = kShortcuts,
    .onDropFiles = "FormDropFiles",
};

// SPDX-License-Identifier: MIT
// A window built from its form definition: its controls, their anchors and
// scaling, the tab order, and the creation and resize events.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/form_def.h"
#include "widgets/controls.h"

namespace qm {

// The files dropped onto a window, as local paths (bytes), in the order the
// drop gave them.
using TDropFilesEvent = std::function<void(TObject* sender, const std::vector<std::string>& fileNames)>;

class TForm : public TObject {
 public:
  explicit TForm(const FormDef* resource);
  ~TForm() override;

  // Builds the window from its definition, hidden; runs OnCreate, then
  // scales the window for the screen density.
  void Create();
  void Show();

  // Whether the window is shown and laid out: it is mapped, the server has
  // the size the window last asked for, and for that size the controls are
  // placed and the resize rule has run. A size asked for or given by the
  // server but not yet allocated makes it false until the layout catches up.
  bool LaidOut() const;
  // Runs the event loop until LaidOut() holds or `timeout` has passed, and
  // gives LaidOut().
  bool WaitUntilLaidOut(std::chrono::milliseconds timeout);

  GtkWindow* Window() const noexcept { return GTK_WINDOW(window_.get()); }
  GtkWidget* ClientArea() const noexcept { return area_; }
  void SetPosition(int left, int top);
  int ClientWidth() const noexcept { return area_ ? area_->allocation.width : 0; }
  int ClientHeight() const noexcept { return area_ ? area_->allocation.height : 0; }
  const std::vector<std::unique_ptr<TControl>>& Controls() const noexcept { return controls_; }
  TControl* FindControl(std::string_view name) const noexcept;

 protected:
  // What a window class publishes to its definition: the fields that the
  // built controls are stored in, and the handlers that events name.
  class Published {
   public:
    template <class C>
    void Field(std::string_view name, C*& field) {
      fields_.push_back({name, [&field](TControl* c) {
                           field = dynamic_cast<C*>(c);
                           return field != nullptr;
                         }});
    }
    template <class F>
    void Method(std::string_view name, F* form, void (F::*method)(TObject*)) {
      methods_.push_back({name, [form, method](TObject* sender) { (form->*method)(sender); }});
    }
    template <class F>
    void Method(std::string_view name, F* form,
                void (F::*method)(TObject*, const std::vector<std::string>&)) {
      dropMethods_.push_back({name, [form, method](TObject* sender, const std::vector<std::string>& files) {
                                (form->*method)(sender, files);
                              }});
    }

   private:
    friend class TForm;
    struct FieldEntry {
      std::string_view name;
      std::function<bool(TControl*)> assign;
    };
    struct MethodEntry {
      std::string_view name;
      TNotifyEvent handler;
    };
    struct DropMethodEntry {
      std::string_view name;
      TDropFilesEvent handler;
    };
    std::vector<FieldEntry> fields_;
    std::vector<MethodEntry> methods_;
    std::vector<DropMethodEntry> dropMethods_;
  };
  virtual void Publish(Published& published) = 0;

 private:
  TNotifyEvent FindMethod(const Published& published, std::string_view name) const;
  void BuildControls(const Published& published);
  void SetTabOrder();
  void ConnectShortcuts(const Published& published);
  bool RunShortcut(const GdkEventKey& key);
  void AcceptDrops(const Published& published);
  bool DropUriList(GtkSelectionData* data);
  void ScaleFor(int ppi);
  static void LayOut(GtkWidget* area, int width, int height, void* self);
  void LayOut(int width, int height);
  GtkAllocation OuterSize() const;

  const FormDef* resource_;
  GObjectRef<GtkWidget> window_;
  GtkWidget* area_ = nullptr;  // owned by the window
  std::vector<std::unique_ptr<TControl>> controls_;
  TNotifyEvent onCreate_, onResize_;
  struct Shortcut {
    guint keyval;  // in lower case
    GdkModifierType modifiers;
    TNotifyEvent handler;
    GtkWidget* focus;  // the widget that must have the focus; null: any
  };
  std::vector<Shortcut> shortcuts_;
  TDropFilesEvent onDropFiles_;
  // Sizes at the resize rule's last run; none before the first.
  bool resizedOnce_ = false;
  GtkAllocation lastClient_{}, lastOuter_{};
};

}  // namespace qm

// SPDX-License-Identifier: MIT
// The base of every control, and the push button.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "core/form_def.h"
#include "widgets/application.h"
#include "widgets/gobject_ptr.h"

namespace qm {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// A control built from one row of a form definition. Its geometry is kept in
// screen pixels: first the design values, then the scaled ones; the form
// places it in the client area by its anchors.
class TControl : public TObject {
 public:
  explicit TControl(const ControlDef& def);
  ~TControl() override;

  const ControlDef& Definition() const noexcept { return def_; }
  std::string_view Name() const noexcept { return def_.name; }
  // The widget that the form places.
  GtkWidget* Widget() const noexcept { return widget_.get(); }
  // The widget that takes the keyboard focus for this control.
  virtual GtkWidget* FocusWidget() const noexcept { return Widget(); }

  int Left() const noexcept { return placed_.x; }
  int Top() const noexcept { return placed_.y; }
  int Width() const noexcept { return placed_.width; }
  int Height() const noexcept { return placed_.height; }
  // Sets the width of a control whose width no pair of anchors decides.
  void SetWidth(int width);

  // Scales geometry and font for the screen density (design values at 192).
  virtual void ScaleFor(const FormDef& form, int ppi);
  const ScaledControl& Scaled() const noexcept { return scaled_; }
  // Where the form puts the control for a client area of the given size.
  Rect Place(int clientWidth, int clientHeight) const;
  void SetPlaced(const Rect& r) noexcept { placed_ = r; }
  virtual int NaturalHeight() const;

  // Runs once all controls of the form exist, before the creation handler.
  virtual void Loaded() {}

  // Connects the control's event (OnClick, OnChange) to a handler.
  virtual void SetEvent(TNotifyEvent handler) { event_ = std::move(handler); }

 protected:
  void SetWidget(GtkWidget* widget);
  // The hint as a widget's tooltip, and what a screen reader says for it:
  // its name and, as description, the hint.
  void SetAccessible(GtkWidget* target, const std::string& name) const;
  // Applies the control's font (family, pixel size, colour) to a widget.
  void ApplyFont(GtkWidget* target) const;
  void RaiseEvent();

 private:
  const ControlDef& def_;
  GObjectRef<GtkWidget> widget_;
  ScaledControl scaled_{};
  Rect placed_{};
  TNotifyEvent event_;
};

class TButton : public TControl {
 public:
  explicit TButton(const ControlDef& def);
  std::string Caption() const;
  void Click();  // as if the user clicked

 private:
  void ScaleFor(const FormDef& form, int ppi) override;
  void Clicked() { RaiseEvent(); }
  GtkWidget* label_ = nullptr;  // owned by the button
};

// Connects a GTK signal with the usual (widget, user data) arguments to a
// member function, through the one dispatch that keeps exceptions out of
// the toolkit's C frames.
template <class T, void (T::*Method)()>
gulong ConnectSignal(gpointer instance, const char* signal, T* object) {
  auto callback = +[](gpointer data) { Dispatch([data] { (static_cast<T*>(data)->*Method)(); }); };
  return g_signal_connect_swapped(instance, signal, G_CALLBACK(callback), object);
}

}  // namespace qm

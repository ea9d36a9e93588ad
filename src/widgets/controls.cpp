// SPDX-License-Identifier: MIT
#include "widgets/controls.h"

#include <pango/pango.h>

#include "core/density.h"

namespace qm {

namespace {

// Gives form controls their shared geometry, font, hint and event handling, and builds the push
// button on top. A derived constructor creates the widget and passes it to SetWidget; ScaleFor
// then works out pixel sizes, and Place combines them with the client size. Place and ApplyFont
// rely on both steps having run. A click travels from the GTK signal through Clicked and
// RaiseEvent to the handler, if one is set.
GdkColor ColourValue(Colour c) {
  GdkColor g{};
  if (c == Colour::Red) g.red = 0xFFFF;
  return g;  // black otherwise
}

}  // namespace

// The definition is kept by reference, so it must outlive the control.
TControl::TControl(const ControlDef& def) : def_(def) {
  placed_ = {def.left, def.top, def.width, def.height};
}

TControl::~TControl() = default;

void TControl::SetWidget(GtkWidget* widget) {
  widget_ = GObjectRef<GtkWidget>::Sink(widget);
  gtk_widget_set_name(widget, std::string(def_.name).c_str());
}

// Hints are plain text, never markup.
void TControl::SetAccessible(GtkWidget* target, const std::string& name) const {
  if (!def_.hint.empty()) gtk_widget_set_tooltip_text(target, std::string(def_.hint).c_str());
  AtkObject* accessible = gtk_widget_get_accessible(target);
  if (!accessible) return;
  // An empty name leaves whatever name the toolkit gives the widget.
  if (!name.empty()) atk_object_set_name(accessible, name.c_str());
  if (!def_.hint.empty()) atk_object_set_description(accessible, std::string(def_.hint).c_str());
}

void TControl::SetWidth(int width) {
  // A negative width is stored as 0: -5 becomes 0.
  placed_.width = width < 0 ? 0 : width;
  if (widget_) gtk_widget_queue_resize(widget_.get());
}

void TControl::ScaleFor(const FormDef& form, int ppi) {
  scaled_ = ScaleControl(form, def_, ppi);
  // Only the width is taken over; position and height keep their earlier values until SetPlaced.
  placed_.width = scaled_.width;
}

Rect TControl::Place(int clientWidth, int clientHeight) const {
  ScaledControl s = scaled_;
  s.width = placed_.width;  // kept as set where no anchors decide it
  return PlaceControl(def_, s, clientWidth, clientHeight, NaturalHeight());
}

int TControl::NaturalHeight() const {
  GtkRequisition r{};
  gtk_widget_size_request(widget_.get(), &r);
  return r.height;
}

void TControl::ApplyFont(GtkWidget* target) const {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, std::string(def_.font.family).c_str());
  // Pango counts absolute sizes in units of 1/PANGO_SCALE (1024) pixel, so 13 pixels are passed as
  // 13312.
  pango_font_description_set_absolute_size(font, scaled_.fontSize * PANGO_SCALE);
  gtk_widget_modify_font(target, font);
  pango_font_description_free(font);
  const GdkColor fg = ColourValue(def_.font.colour);
  for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_ACTIVE, GTK_STATE_PRELIGHT}) {
    gtk_widget_modify_fg(target, state, &fg);
    // Labels draw with the fg colour and entries with the text colour; setting both lets one
    // method serve either widget.
    gtk_widget_modify_text(target, state, &fg);
  }
}

void TControl::RaiseEvent() {
  if (event_) event_(this);
}

TButton::TButton(const ControlDef& def) : TControl(def) {
  GtkWidget* button = gtk_button_new_with_label(CaptionText(def.caption).c_str());
  gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
  label_ = gtk_bin_get_child(GTK_BIN(button));
  SetWidget(button);
  SetAccessible(button, CaptionText(def.caption));
  if (def.background != Colour::Default) {
    const GdkColor bg = ColourValue(def.background);
    for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_ACTIVE, GTK_STATE_PRELIGHT})
      gtk_widget_modify_bg(button, state, &bg);
  }
  ConnectSignal<TButton, &TButton::Clicked>(button, "clicked", this);
}

void TButton::ScaleFor(const FormDef& form, int ppi) {
  TControl::ScaleFor(form, ppi);
  // In GTK a font set on the button does not reach its child, so it goes on the label itself.
  ApplyFont(label_);
}

std::string TButton::Caption() const { return gtk_label_get_text(GTK_LABEL(label_)); }

void TButton::Click() { gtk_button_clicked(GTK_BUTTON(Widget())); }

}  // namespace qm

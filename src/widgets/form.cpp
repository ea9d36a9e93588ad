// SPDX-License-Identifier: MIT
#include "widgets/form.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/form_def.h"
#include "widgets/application.h"
#include "widgets/client_area.h"
#include "widgets/directory_edit.h"
#include "widgets/file_list_box.h"
#include "widgets/file_uri.h"

namespace qm {

TForm::TForm(const FormDef* resource) : resource_(resource) {}

TForm::~TForm() {
  controls_.clear();
  if (window_) {
    g_signal_handlers_disconnect_matched(window_.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(window_.get());
  }
}

void TForm::Create() {
  if (!resource_) {
    if (RequireDerivedFormResource) throw std::runtime_error("Form resource not found");
    return;
  }
  const FormDef& def = *resource_;
  Published published;
  Publish(published);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GObjectRef<GtkWidget>::Sink(window);
  gtk_window_set_title(GTK_WINDOW(window), std::string(def.caption).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), def.clientWidth, def.clientHeight);
  area_ = ClientAreaNew(&TForm::LayOut, this);
  gtk_container_add(GTK_CONTAINER(window), area_);
  gtk_widget_show(area_);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](TForm* form) {
                             if (Application.MainForm() == form) Application.Terminate();
                           }),
                           this);
  // A change of the outer size alone (the frame) also runs the resize rule.
  g_signal_connect_swapped(window, "configure-event", G_CALLBACK(+[](TForm* form) -> gboolean {
                             if (form->resizedOnce_) gtk_widget_queue_resize(form->area_);
                             return FALSE;
                           }),
                           this);

  BuildControls(published);
  SetTabOrder();
  ConnectShortcuts(published);
  AcceptDrops(published);
  if (!def.onCreate.empty()) onCreate_ = FindMethod(published, def.onCreate);
  if (!def.onResize.empty()) onResize_ = FindMethod(published, def.onResize);
  if (onCreate_) Dispatch([this] { onCreate_(this); });
  ScaleFor(Application.Scaled ? Application.ScreenPpi() : def.designTimePpi);
}

TNotifyEvent TForm::FindMethod(const Published& published, std::string_view name) const {
  for (const auto& m : published.methods_)
    if (m.name == name) return m.handler;
  throw std::runtime_error("Handler " + std::string(name) + " not found");
}

namespace {

std::unique_ptr<TControl> MakeControl(const ControlDef& def) {
  switch (def.kind) {
    case ControlKind::Button: return std::make_unique<TButton>(def);
    case ControlKind::DirectoryEdit: return std::make_unique<TDirectoryEdit>(def);
    case ControlKind::FileListBox: return std::make_unique<TFileListBox>(def);
  }
  throw std::logic_error("unknown control kind");
}

}  // namespace

void TForm::BuildControls(const Published& published) {
  for (const ControlDef& def : resource_->controls) {
    std::unique_ptr<TControl> control = MakeControl(def);
    bool stored = false;
    for (const auto& f : published.fields_)
      if (f.name == def.name) stored = f.assign(control.get());
    if (!stored) throw std::runtime_error("Field " + std::string(def.name) + " not found");
    if (!def.onEvent.empty()) control->SetEvent(FindMethod(published, def.onEvent));
    control->ScaleFor(*resource_, resource_->designTimePpi);
    ClientAreaPut(area_, control->Widget());
    gtk_widget_show(control->Widget());
    controls_.push_back(std::move(control));
  }
  for (auto& c : controls_) c->Loaded();
}

void TForm::SetTabOrder() {
  std::vector<TControl*> order;
  for (auto& c : controls_) order.push_back(c.get());
  std::stable_sort(order.begin(), order.end(), [](TControl* a, TControl* b) {
    return a->Definition().tabOrder < b->Definition().tabOrder;
  });
  GList* chain = nullptr;
  for (TControl* c : order) chain = g_list_append(chain, c->Widget());
  gtk_container_set_focus_chain(GTK_CONTAINER(area_), chain);
  g_list_free(chain);
  // The first control in tab order that takes the focus has it when shown.
  for (TControl* c : order) {
    GtkWidget* focus = c->FocusWidget();
    if (gtk_widget_get_can_focus(focus)) {
      gtk_widget_grab_focus(focus);
      break;
    }
  }
}

void TForm::ConnectShortcuts(const Published& published) {
  for (const ShortcutDef& def : resource_->shortcuts) {
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(std::string(def.keys).c_str(), &keyval, &modifiers);
    if (keyval == 0) throw std::runtime_error("Shortcut " + std::string(def.keys) + " not understood");
    GtkWidget* focus = nullptr;
    if (!def.control.empty()) {
      const TControl* control = FindControl(def.control);
      if (!control) throw std::runtime_error("Control " + std::string(def.control) + " not found");
      focus = control->FocusWidget();
    }
    shortcuts_.push_back({gdk_keyval_to_lower(keyval), modifiers, FindMethod(published, def.handler), focus});
  }
  if (shortcuts_.empty()) return;
  // The window sees a key before the focused control does, so a shortcut
  // works wherever the focus is. While a modal dialog is open the window
  // gets no keys at all.
  g_signal_connect(window_.get(), "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, TForm* form) -> gboolean {
                     return form->RunShortcut(*key);
                   }),
                   this);
}

bool TForm::RunShortcut(const GdkEventKey& key) {
  // Shift turns z into Z, and Caps Lock must not matter.
  const guint keyval = gdk_keyval_to_lower(key.keyval);
  const guint modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  for (const Shortcut& s : shortcuts_) {
    if (s.keyval != keyval || s.modifiers != modifiers) continue;
    if (s.focus && gtk_window_get_focus(Window()) != s.focus) continue;
    Dispatch([&] { s.handler(this); });
    return true;
  }
  return false;
}

// Files dropped from a file manager come as a text/uri-list. The window
// takes them as a copy or a link, never as a move: it only reads their
// names, and a source told "moved" might remove what it sent. Controls that
// take drops of their own (the text field) keep them.
void TForm::AcceptDrops(const Published& published) {
  if (resource_->onDropFiles.empty()) return;
  for (const auto& m : published.dropMethods_)
    if (m.name == resource_->onDropFiles) onDropFiles_ = m.handler;
  if (!onDropFiles_)
    throw std::runtime_error("Handler " + std::string(resource_->onDropFiles) + " not found");
  static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  GtkWidget* window = window_.get();
  gtk_drag_dest_set(window, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT), kUriList,
                    1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(
      window, "drag-drop",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time) -> gboolean {
        const GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
        if (target == GDK_NONE) return FALSE;
        gtk_drag_get_data(widget, context, target, time);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(window, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                  guint, guint time, TForm* form) {
                     gtk_drag_finish(context, form->DropUriList(data), FALSE, time);
                   }),
                   this);
}

// The first dropped item counts: a drop whose first URI has no local path
// (another host, a location GVfs has not mounted) is refused and changes
// nothing. So
// is a drop while a modal dialog is open: the command that opened it goes
// on with the folder it began with.
bool TForm::DropUriList(GtkSelectionData* data) {
  if (gtk_grab_get_current()) return false;
  const GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (!uris || !uris.get()[0]) return false;
  std::vector<std::string> files;
  for (gchar** uri = uris.get(); *uri; ++uri) {
    auto path = LocalPathFromUri(*uri);
    if (!path) break;
    files.push_back(std::move(*path));
  }
  if (files.empty()) return false;
  Dispatch([&] { onDropFiles_(this, files); });
  return true;
}

void TForm::ScaleFor(int ppi) {
  // Controls first, the window last.
  for (auto& c : controls_) c->ScaleFor(*resource_, ppi);
  const ScaledForm scaled = ScaleForm(*resource_, ppi);
  gtk_window_set_default_size(Window(), scaled.clientWidth, scaled.clientHeight);
}

void TForm::SetPosition(int left, int top) { gtk_window_move(Window(), left, top); }

void TForm::Show() { gtk_widget_show(window_.get()); }

bool TForm::LaidOut() const {
  GtkWidget* window = window_.get();
  if (!resizedOnce_ || !window || !gtk_widget_get_mapped(window)) return false;
  // A new size sent to the server is allocated only once the server says so.
  if (GTK_WINDOW(window)->configure_request_count > 0) return false;
  // The size the server gave the window (the toolkit keeps it from the
  // server's notices) is the one the controls were placed for.
  int width = 0, height = 0;
  gdk_drawable_get_size(gtk_widget_get_window(window), &width, &height);
  const GtkAllocation& client = area_->allocation;
  return width == client.width && height == client.height && client.width == lastClient_.width &&
         client.height == lastClient_.height;
}

bool TForm::WaitUntilLaidOut(std::chrono::milliseconds timeout) {
  // Everything that lays the window out (an allocation, the server's notice
  // of a size or of the mapping) arrives through the event loop, so the
  // loop may block between checks; a timer ends the wait.
  bool late = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return FALSE;
      },
      &late);
  while (!LaidOut() && !late) gtk_main_iteration_do(TRUE);
  if (!late) g_source_remove(timer);
  return LaidOut();
}

TControl* TForm::FindControl(std::string_view name) const noexcept {
  for (const auto& c : controls_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

GtkAllocation TForm::OuterSize() const {
  GtkAllocation outer{};
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (gdk) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    outer.width = frame.width;
    outer.height = frame.height;
  }
  return outer;
}

void TForm::LayOut(GtkWidget*, int width, int height, void* self) {
  static_cast<TForm*>(self)->LayOut(width, height);
}

void TForm::LayOut(int width, int height) {
  for (auto& c : controls_) c->SetPlaced(c->Place(width, height));
  // The resize rule runs after the bound controls are placed, whenever the
  // client or the outer size differs from its last run.
  const GtkAllocation outer = OuterSize();
  const bool changed = !resizedOnce_ || width != lastClient_.width || height != lastClient_.height ||
                       outer.width != lastOuter_.width || outer.height != lastOuter_.height;
  if (changed && gtk_widget_get_visible(window_.get())) {
    resizedOnce_ = true;
    lastClient_ = {0, 0, width, height};
    lastOuter_ = outer;
    if (onResize_) Dispatch([this] { onResize_(this); });
  }
  const GtkAllocation base = area_->allocation;
  for (auto& c : controls_) {
    GtkAllocation a{base.x + c->Left(), base.y + c->Top(), c->Width(), c->Height()};
    // A control with no room shows nothing at all.
    gtk_widget_set_child_visible(c->Widget(), a.width > 0 && a.height > 0);
    gtk_widget_size_allocate(c->Widget(), &a);
  }
}

}  // namespace qm

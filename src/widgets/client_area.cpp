// SPDX-License-Identifier: MIT
#include "widgets/client_area.h"

namespace qm {

namespace {

// Implements a GTK container whose child positions are decided by a callback instead of by the
// container itself. ClientAreaNew registers the type on first use and stores the callback with its
// data; ClientAreaPut goes through gtk_container_add to AreaAdd, which keeps the child in a list.
// When a resize is due, the toolkit first asks for sizes, then allocates, and the allocation hands
// the new width and height to the callback. Nothing else here positions a child.
struct ClientArea {
  GtkContainer parent;
  GList* children;
  ClientLayoutFn layout;
  void* data;
};

// The parent's class structure must come first, because GTK reads this memory as a
// GtkContainerClass.
struct ClientAreaClass {
  GtkContainerClass parent_class;
};

GType ClientAreaType();
ClientArea* AsArea(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, ClientAreaType(), ClientArea); }

void AreaSizeRequest(GtkWidget* widget, GtkRequisition* requisition) {
  // Children are asked for their sizes (the toolkit needs that before it
  // allocates them), but the area itself needs no room.
  for (GList* l = AsArea(widget)->children; l; l = l->next) {
    GtkRequisition child{};
    gtk_widget_size_request(GTK_WIDGET(l->data), &child);
  }
  requisition->width = 1;
  requisition->height = 1;
}

void AreaSizeAllocate(GtkWidget* widget, GtkAllocation* allocation) {
  widget->allocation = *allocation;
  ClientArea* area = AsArea(widget);
  // The callback is null until ClientAreaNew sets it after construction; an allocation without one
  // places no child.
  if (area->layout) area->layout(widget, allocation->width, allocation->height, area->data);
}

void AreaAdd(GtkContainer* container, GtkWidget* child) {
  ClientArea* area = AsArea(container);
  area->children = g_list_append(area->children, child);
  // Setting the parent takes over the child's floating reference, so the area now keeps the child
  // alive until gtk_widget_unparent.
  gtk_widget_set_parent(child, GTK_WIDGET(container));
}

void AreaRemove(GtkContainer* container, GtkWidget* child) {
  ClientArea* area = AsArea(container);
  GList* link = g_list_find(area->children, child);
  if (!link) return;
  // Read before unparenting, which may drop the last reference and destroy the child.
  const gboolean wasVisible = gtk_widget_get_visible(child);
  gtk_widget_unparent(child);
  area->children = g_list_delete_link(area->children, link);
  if (wasVisible && gtk_widget_get_visible(GTK_WIDGET(container)))
    gtk_widget_queue_resize(GTK_WIDGET(container));
}

void AreaForall(GtkContainer* container, gboolean /*internals*/, GtkCallback callback, gpointer data) {
  // The callback may remove the child it is given: step ahead first.
  GList* l = AsArea(container)->children;
  while (l) {
    GtkWidget* child = GTK_WIDGET(l->data);
    l = l->next;
    callback(child, data);
  }
}

GType AreaChildType(GtkContainer*) { return GTK_TYPE_WIDGET; }

void AreaClassInit(gpointer klass, gpointer) {
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->size_request = AreaSizeRequest;
  widgetClass->size_allocate = AreaSizeAllocate;
  GtkContainerClass* containerClass = GTK_CONTAINER_CLASS(klass);
  containerClass->add = AreaAdd;
  containerClass->remove = AreaRemove;
  containerClass->forall = AreaForall;
  containerClass->child_type = AreaChildType;
}

void AreaInit(GTypeInstance* instance, gpointer) {
  // With no window of its own the area lies on its parent's, so child allocations count from that
  // window's origin, not from the area's corner.
  gtk_widget_set_has_window(GTK_WIDGET(instance), FALSE);
  gtk_widget_set_redraw_on_allocate(GTK_WIDGET(instance), FALSE);
}

GType ClientAreaType() {
  // Registered once and kept, since GType refuses a second type with the same name.
  static GType type = 0;
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(ClientAreaClass);
    info.class_init = AreaClassInit;
    info.instance_size = sizeof(ClientArea);
    info.instance_init = AreaInit;
    type = g_type_register_static(GTK_TYPE_CONTAINER, "QmClientArea", &info, GTypeFlags(0));
  }
  return type;
}

}  // namespace

GtkWidget* ClientAreaNew(ClientLayoutFn layout, void* data) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(ClientAreaType(), nullptr));
  ClientArea* area = AsArea(widget);
  area->layout = layout;
  area->data = data;
  return widget;
}

void ClientAreaPut(GtkWidget* area, GtkWidget* child) { gtk_container_add(GTK_CONTAINER(area), child); }

}  // namespace qm

// SPDX-License-Identifier: MIT
// Owners for GLib and GObject references, so that every reference we take
// is given back exactly once.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace qm {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A NULL-ended array of strings, each freed with the array.
struct GStrvDeleter {
  void operator()(gchar** v) const noexcept { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

// Holds one strong reference to a GObject.
template <class T>
class GObjectRef {
 public:
  GObjectRef() noexcept = default;
  // Takes over a reference the caller already owns.
  static GObjectRef Adopt(T* object) noexcept { return GObjectRef(object); }
  // Takes a reference of its own; a floating reference is sunk, so a widget
  // we create is ours until we give it back, whoever packs it.
  static GObjectRef Sink(T* object) noexcept {
    if (object) g_object_ref_sink(G_OBJECT(object));
    return GObjectRef(object);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~GObjectRef() { Reset(); }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void Reset(T* object = nullptr) noexcept {
    if (object_) g_object_unref(G_OBJECT(object_));
    object_ = object;
  }

 private:
  explicit GObjectRef(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace qm

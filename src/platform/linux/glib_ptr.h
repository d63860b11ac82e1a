#pragma once
// Owners for what GLib and the libraries built on it hand out: a unique
// pointer whose deleter is the library's own release function.

#include <glib-object.h>

#include <memory>

namespace orvanta::platform::linux_backend {

template <auto Release>
struct GlibRelease {
  template <typename T>
  void operator()(T* object) const {
    Release(object);
  }
};

template <typename T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibRelease<Release>>;

// One reference of ours to a GObject.
template <typename T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

using GErrorPtr = GlibPtr<GError, g_error_free>;
using GCharsPtr = GlibPtr<char, g_free>;

}  // namespace orvanta::platform::linux_backend

#pragma once
// Owners of GLib, GObject and WebKit handles. Every handle the framework
// keeps (the backend's widgets, the D-Bus connections of the core's plugins)
// lives in one of these, so a reference is released exactly once, on every
// path out of a function.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace nimbo::glib {

// How a handle type is referenced and released.
template <class T>
struct GObjectTraits {
  static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static void unref(T* p) { g_object_unref(p); }
};

struct VariantTraits {
  static GVariant* ref(GVariant* p) { return g_variant_ref(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
};

// A counted reference of one handle. adopt() takes over a reference the
// caller owns (a "transfer full" result); retain() adds one.
template <class T, class Traits = GObjectTraits<T>>
class Ref;
using Variant = Ref<GVariant, VariantTraits>;

template <class T, class Traits>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref retain(T* p) {
    Ref r;
    r.p_ = p ? Traits::ref(p) : nullptr;
    return r;
  }
  // A GObject created with a floating reference (widgets): owned from now on.
  static Ref adopt_floating(T* p) {
    Ref r;
    r.p_ = p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr;
    return r;
  }

  Ref(const Ref& o) : p_(o.p_ ? Traits::ref(o.p_) : nullptr) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Traits::unref(p);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Uniquely owned blocks freed with a plain function.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GStrvDeleter {
  void operator()(char** p) const { g_strfreev(p); }
};
using GStrv = std::unique_ptr<char*, GStrvDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError out-parameter: `call(..., err.out())`.
class ErrorSlot {
 public:
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message() const { return e_ && e_->message ? e_->message : "unknown error"; }
  ~ErrorSlot() {
    if (e_) g_error_free(e_);
  }

 private:
  GError* e_ = nullptr;
};

// A GLib source (time-out or idle) removed when the owner goes away first.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  SourceId(SourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  SourceId& operator=(SourceId&& o) noexcept {
    if (this != &o) {
      cancel();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SourceId() { cancel(); }
  void cancel() {
    if (guint id = std::exchange(id_, 0)) g_source_remove(id);
  }
  // The source ended on its own (its callback returned G_SOURCE_REMOVE).
  void forget() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// Signal handlers whose user data is a heap copy of `Data`, deleted by GLib
// when the handler is disconnected or the instance finalised. Handlers
// usually take a std::weak_ptr so they do nothing once their owner is gone.
template <class Data>
gulong connect(gpointer instance, const char* signal, GCallback callback, Data data,
               GConnectFlags flags = GConnectFlags(0)) {
  return g_signal_connect_data(
      instance, signal, callback, new Data(std::move(data)),
      [](gpointer p, GClosure*) { delete static_cast<Data*>(p); }, flags);
}

}  // namespace nimbo::glib

// The backend reaches them as its own.
namespace nimbo::gtk {
using namespace nimbo::glib;
}  // namespace nimbo::gtk

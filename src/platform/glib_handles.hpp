// Owners of GLib, GObject and WebKit handles: each frees its handle once, on every path, with
// the function GLib names for it. Code that talks to GLib holds what it gets in one of these
// instead of unref-ing by hand.
//
//   GObjectPtr<GFile> file(g_file_new_for_path(path));      // g_object_unref
//   GErrorPtr error;  g_file_trash(file.get(), nullptr, out(error));
//   GCharPtr uri(g_file_get_uri(file.get()));                // g_free
//   Handle<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(...));
//   connect_owned(view, "close", G_CALLBACK(on_close), std::make_unique<Context>(...));
#pragma once
#include <glib-object.h>

#include <memory>
#include <string>

namespace vyx::platform {

// Any handle with its own free function.
template <class T, auto Free>
struct HandleFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, auto Free>
using Handle = std::unique_ptr<T, HandleFree<T, Free>>;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

using GErrorPtr = Handle<GError, g_error_free>;
using GBytesPtr = Handle<GBytes, g_bytes_unref>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;

// A list whose elements are freed with the list (g_free for strings, g_object_unref for
// objects), or only the list itself.
template <GDestroyNotify FreeElement>
struct GListFreeFull {
  void operator()(GList* l) const { g_list_free_full(l, FreeElement); }
};
template <GDestroyNotify FreeElement>
using GListPtr = std::unique_ptr<GList, GListFreeFull<FreeElement>>;
using GListShallowPtr = Handle<GList, g_list_free>;
struct GSListFreeStrings {
  void operator()(GSList* l) const { g_slist_free_full(l, g_free); }
};
using GSListOfStrings = std::unique_ptr<GSList, GSListFreeStrings>;

// The out-parameter of a GLib call that reports a GError: `g_call(..., out(error))`.
class ErrorOut {
 public:
  explicit ErrorOut(GErrorPtr& owner) : owner_(owner) {}
  ~ErrorOut() { owner_.reset(raw_); }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& owner_;
  GError* raw_ = nullptr;
};
inline ErrorOut out(GErrorPtr& owner) { return ErrorOut(owner); }

// The message of an error, or `fallback` when there is none.
inline std::string error_text(const GErrorPtr& error, const char* fallback = "unknown error") {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// Connects a signal whose handler data is owned by the connection: the data is deleted when the
// handler is disconnected or the instance finalised.
template <class T>
gulong connect_owned(gpointer instance, const char* signal, GCallback callback, std::unique_ptr<T> data,
                     GConnectFlags flags = GConnectFlags(0)) {
  return g_signal_connect_data(
      instance, signal, callback, data.release(), [](gpointer p, GClosure*) { delete static_cast<T*>(p); }, flags);
}

}  // namespace vyx::platform

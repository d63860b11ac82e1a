#pragma once
// COM for the WebView2 glue: owned interface pointers, the completion and
// event handlers written once, and texts the web view allocates.

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/win32/strings_win32.h"

namespace orvanta::platform::win32 {

using Microsoft::WRL::ComPtr;

// A handler interface of the SDK (one Invoke method) around a closure.
template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> invoke) : iid_(iid), invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> references_ = 1;
};

// A new handler of `Interface` (whose identifier is `iid`) that calls `invoke`.
template <typename Interface, typename Invoke>
ComPtr<Interface> make_handler(const IID& iid, Invoke&& invoke) {
  ComPtr<Interface> handler;
  handler.Attach(new Handler<Interface>(iid, std::forward<Invoke>(invoke)));
  return handler;
}

// Takes a text the web view allocated, and frees it.
inline std::string take_text(LPWSTR text) {
  std::string utf8 = text != nullptr ? to_utf8(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

inline std::string hresult_text(HRESULT result) {
  return fmt::format("HRESULT 0x{:08X}", static_cast<unsigned long>(result));
}

}  // namespace orvanta::platform::win32

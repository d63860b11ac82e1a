#pragma once
// What every object of the stand-in shares: reference counting, the lists of
// event handlers, and the strings COM hands across.

#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <wrl/client.h>

#include "not_implemented.h"

namespace stand_in {

using Microsoft::WRL::ComPtr;

// IUnknown for an object that answers for the interfaces it is built with.
template <typename Base>
class Unknown : public Base {
 public:
  explicit Unknown(std::initializer_list<const IID*> answers_for) : answers_for_(answers_for) {}
  virtual ~Unknown() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* answer : answers_for_) known = known || IsEqualIID(iid, *answer);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Base*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> answers_for_;
  std::atomic<ULONG> references_ = 1;
};

// A new object owned by the pointer it is returned in.
template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

// Hands out a reference to `object` (ComPtr's CopyTo needs __uuidof).
template <typename Out, typename T>
HRESULT give(const ComPtr<T>& object, Out** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.Get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

// The handlers added for one event, called in the order they were added.
template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_;
    handlers_[next_++] = handler;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  std::size_t size() const { return handlers_.size(); }
  template <typename Sender, typename Args>
  void fire(Sender* sender, Args* args) {
    auto handlers = handlers_;  // a handler may remove itself
    for (auto& [token, handler] : handlers) handler->Invoke(sender, args);
  }

 private:
  std::int64_t next_ = 1;
  std::map<std::int64_t, ComPtr<Handler>> handlers_;
};

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);

// A copy for the caller to free with CoTaskMemFree, as COM's out-strings are.
HRESULT out_string(const std::string& text, LPWSTR* out);

}  // namespace stand_in

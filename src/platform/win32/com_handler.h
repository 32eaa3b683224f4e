// COM callback objects for the engine's completion and event handlers, made from lambdas.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace kestol::win32 {

template <typename I, typename Method>
class ComHandler;

// A handler of interface `I`, whose one method Invoke forwards to a function object.
template <typename I, typename... Args>
class ComHandler<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
 public:
  using Function = std::function<HRESULT(Args...)>;
  ComHandler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  const IID& iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

// A new handler of interface `I` (one reference, which the caller hands on or releases).
template <typename I, typename F>
I* make_handler(const IID& iid, F&& function) {
  return new ComHandler<I, decltype(&I::Invoke)>(iid, std::forward<F>(function));
}

// Owns one reference to a COM object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  // Takes over a reference that the caller already holds.
  static ComPtr adopt(T* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Takes a new reference.
  static ComPtr share(T* pointer) {
    if (pointer) pointer->AddRef();
    return adopt(pointer);
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  T** out() {
    *this = ComPtr();
    return &pointer_;
  }
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    if (pointer_) pointer_->QueryInterface(iid, reinterpret_cast<void**>(result.out()));
    return result;
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace kestol::win32

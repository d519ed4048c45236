// Owning wrappers for Win32 handles, so that no early return leaks one.
#pragma once
#include <windows.h>
#include <cstdint>

// `invalidBits` is the empty value as an integer: a pointer constant such as INVALID_HANDLE_VALUE
// cannot be a template argument.
template <typename T, typename Close, Close close, intptr_t invalidBits = 0>
class AutoResource {
    static T Invalid() { return (T)invalidBits; }

public:
    AutoResource() = default;
    explicit AutoResource(T value) : value_(value) {}
    ~AutoResource() { Reset(); }
    AutoResource(const AutoResource&) = delete;
    AutoResource& operator=(const AutoResource&) = delete;
    AutoResource(AutoResource&& other) noexcept : value_(other.Release()) {}
    AutoResource& operator=(AutoResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    T Get() const { return value_; }
    T* Put() { Reset(); return &value_; }
    explicit operator bool() const { return value_ != Invalid() && value_ != T(); }
    T Release() { T v = value_; value_ = Invalid(); return v; }
    void Reset(T value = Invalid()) {
        if (value_ != Invalid() && value_ != T()) close(value_);
        value_ = value;
    }

private:
    T value_ = Invalid();
};

inline void CloseHandleVoid(HANDLE h) { CloseHandle(h); }
inline void RegCloseKeyVoid(HKEY k) { RegCloseKey(k); }
inline void FindCloseVoid(HANDLE h) { FindClose(h); }
inline void DeleteObjectVoid(HGDIOBJ o) { DeleteObject(o); }
inline void DeleteDCVoid(HDC dc) { DeleteDC(dc); }
inline void FreeLibraryVoid(HMODULE m) { FreeLibrary(m); }

using AutoHandle = AutoResource<HANDLE, decltype(&CloseHandleVoid), &CloseHandleVoid>;
// File handles use INVALID_HANDLE_VALUE as their empty value.
using AutoFile = AutoResource<HANDLE, decltype(&CloseHandleVoid), &CloseHandleVoid, -1>;
using AutoFind = AutoResource<HANDLE, decltype(&FindCloseVoid), &FindCloseVoid, -1>;
using AutoKey = AutoResource<HKEY, decltype(&RegCloseKeyVoid), &RegCloseKeyVoid>;
using AutoGdiObject = AutoResource<HGDIOBJ, decltype(&DeleteObjectVoid), &DeleteObjectVoid>;
using AutoDC = AutoResource<HDC, decltype(&DeleteDCVoid), &DeleteDCVoid>;
using AutoLibrary = AutoResource<HMODULE, decltype(&FreeLibraryVoid), &FreeLibraryVoid>;

// A window DC released on scope exit.
class ScopedGetDC {
public:
    explicit ScopedGetDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~ScopedGetDC() { if (dc_) ReleaseDC(hwnd_, dc_); }
    ScopedGetDC(const ScopedGetDC&) = delete;
    ScopedGetDC& operator=(const ScopedGetDC&) = delete;
    operator HDC() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
};

// Selects an object into a DC and puts the previous one back on scope exit.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ obj) : dc_(dc), prev_(SelectObject(dc, obj)) {}
    ~ScopedSelectObject() { if (prev_) SelectObject(dc_, prev_); }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ prev_;
};

// A COM interface pointer released on scope exit.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    T** Put() { Reset(); return &p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset() { if (p_) { p_->Release(); p_ = nullptr; } }

private:
    T* p_ = nullptr;
};

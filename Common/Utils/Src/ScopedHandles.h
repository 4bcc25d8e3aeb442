#pragma once

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <utility>

namespace velmora
{

// Owns an open registry key.
class UniqueRegistryKey
{
public:
    UniqueRegistryKey() = default;
    ~UniqueRegistryKey() { Reset(); }
    UniqueRegistryKey(const UniqueRegistryKey&) = delete;
    UniqueRegistryKey& operator=(const UniqueRegistryKey&) = delete;
    UniqueRegistryKey(UniqueRegistryKey&& other) noexcept : key(std::exchange(other.key, nullptr))
    {
    }
    UniqueRegistryKey& operator=(UniqueRegistryKey&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            key = std::exchange(other.key, nullptr);
        }
        return *this;
    }

    HKEY Get() const { return key; }
    // For the out parameter of RegOpenKeyEx and RegCreateKeyEx.
    HKEY* Receive()
    {
        Reset();
        return &key;
    }
    void Reset()
    {
        if (key != nullptr)
        {
            RegCloseKey(key);
            key = nullptr;
        }
    }

private:
    HKEY key = nullptr;
};

// Owns a kernel handle (process, thread, snapshot, file).
class UniqueHandle
{
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        Reset(std::exchange(other.handle, nullptr));
        return *this;
    }

    HANDLE Get() const { return handle; }
    bool Valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE replacement = nullptr)
    {
        if (Valid())
        {
            CloseHandle(handle);
        }
        handle = replacement;
    }

private:
    HANDLE handle;
};

// Owns one reference to a COM interface.
template <typename Interface> class UniqueComPointer
{
public:
    UniqueComPointer() = default;
    ~UniqueComPointer() { Reset(); }
    UniqueComPointer(const UniqueComPointer&) = delete;
    UniqueComPointer& operator=(const UniqueComPointer&) = delete;

    Interface* Get() const { return pointer; }
    Interface* operator->() const { return pointer; }
    // For the out parameter of CoCreateInstance and QueryInterface.
    void** Receive()
    {
        Reset();
        return reinterpret_cast<void**>(&pointer);
    }
    void Reset()
    {
        if (pointer != nullptr)
        {
            pointer->Release();
            pointer = nullptr;
        }
    }

private:
    Interface* pointer = nullptr;
};

// Memory the system allocated with LocalAlloc for the caller (a security
// descriptor from GetSecurityInfo, for one), freed with LocalFree.
struct LocalFreeDeleter
{
    void operator()(void* memory) const { LocalFree(memory); }
};
using UniqueLocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// COM for the calling thread, balanced when the scope ends. Declare it before
// the interfaces it serves so they are released first.
class ScopedComInitialization
{
public:
    ScopedComInitialization() : result(CoInitialize(nullptr)) {}
    ~ScopedComInitialization()
    {
        if (SUCCEEDED(result))
        {
            CoUninitialize();
        }
    }
    ScopedComInitialization(const ScopedComInitialization&) = delete;
    ScopedComInitialization& operator=(const ScopedComInitialization&) = delete;

    bool Succeeded() const { return SUCCEEDED(result); }

private:
    HRESULT result;
};

} // namespace velmora

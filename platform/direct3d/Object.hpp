// Reference counting shared by every Direct3D object of the layer.
//
// An object has two counts. The public one is what AddRef and Release move: it says whether the
// application still holds the object, and LiveObjects counts objects whose public count is above zero.
// The binding count is the device's own: a declaration, buffer, shader or surface that is set on the
// device stays in memory while it is set, even after the application's last Release, so a draw never
// reads freed memory; it is destroyed when both counts are zero.
//
// Objects made by a device hold a public reference on that device while the application holds them,
// so releasing the device before its buffers (as a process does at exit) leaves the device alive until
// the last of them goes. Objects the device makes for itself (the back buffer, the automatic depth
// buffer) start with no public reference: GetBackBuffer hands one out.
#pragma once

#include <cstring>
#include <typeinfo>

#include "platform/direct3d/ControlHooks.hpp"
#include "platform/direct3d/Direct3D9Api.hpp"

namespace d3d9 {

// Every object of the layer by the address of its interface, with that interface (each has one
// implementation here): for checking at the door
// that a pointer handed in is one of ours, of the kind expected, and alive, before anything reads it.
bool IsLiveObject(const void* interfacePointer, const std::type_info& type);
void RegisterObject(const void* interfacePointer, const std::type_info& type);
void UnregisterObject(const void* interfacePointer);

template <class Interface>
class Object : public Interface {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        static constexpr GUID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        if (std::memcmp(&riid, &kUnknown, sizeof(GUID)) == 0) {
            AddRef();
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        if (references_++ == 0) {
            CountObjectMade();
            FirstReferenceTaken();
        }
        return references_;
    }

    // A Release beyond the last reference is ignored rather than freeing the object twice.
    ULONG STDMETHODCALLTYPE Release() override {
        if (references_ == 0) {
            return 0;
        }
        const ULONG left = --references_;
        if (left == 0) {
            CountObjectReleased();
            LastReferenceDropped();
        }
        return left;
    }

    void Bind() { ++bindings_; }
    void Unbind() {
        if (--bindings_ == 0 && references_ == 0) {
            delete this;
        }
    }

protected:
    // publicReferences is 1 for objects handed to the application at once, 0 for the device's own.
    explicit Object(ULONG publicReferences) : references_(0), bindings_(0) {
        RegisterObject(static_cast<Interface*>(this), typeid(Interface));
        for (ULONG i = 0; i < publicReferences; ++i) {
            AddRef();
        }
    }
    virtual ~Object() { UnregisterObject(static_cast<Interface*>(this)); }

    virtual void FirstReferenceTaken() {}
    // Default: gone when nothing binds it any more.
    virtual void LastReferenceDropped() {
        if (bindings_ == 0) {
            delete this;
        }
    }

    // For subclasses whose first reference is taken in their own constructor, after their members exist.
    ULONG references() const { return references_; }
    ULONG bindings() const { return bindings_; }

private:
    ULONG references_;
    ULONG bindings_;
};

class Device;
void HoldDevice(Device* device);
void DropDevice(Device* device);
// GetDevice of every child: the device with a reference added, or INVALIDCALL for a null pointer.
HRESULT HandOutDevice(Device* device, IDirect3DDevice9** ppDevice);

// An object made by a device: it holds the device (publicly) while the application holds it.
template <class Interface>
class DeviceChild : public Object<Interface> {
public:
    Device* device() const { return device_; }

protected:
    DeviceChild(Device* device, ULONG publicReferences);
    void FirstReferenceTaken() override;
    void LastReferenceDropped() override;

private:
    Device* device_;
};

// The device's hold on a bound object: keeps it in memory while set, releases it when replaced.
template <class T>
class Binding {
public:
    Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() { Set(nullptr); }

    void Set(T* object) {
        if (object != nullptr) {
            object->Bind();
        }
        T* old = object_;
        object_ = object;
        if (old != nullptr) {
            old->Unbind();
        }
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

template <class Interface>
DeviceChild<Interface>::DeviceChild(Device* device, ULONG publicReferences) : Object<Interface>(0), device_(device) {
    for (ULONG i = 0; i < publicReferences; ++i) {
        this->AddRef();
    }
}

template <class Interface>
void DeviceChild<Interface>::FirstReferenceTaken() {
    HoldDevice(device_);
}

template <class Interface>
void DeviceChild<Interface>::LastReferenceDropped() {
    Device* device = device_;
    if (this->bindings() == 0) {
        delete this;
    }
    // Last, because dropping the device may destroy it, which unbinds (and so frees) what it still holds.
    DropDevice(device);
}

}  // namespace d3d9

// The IUnknown part of D3DX's own objects: a plain count, and the last Release frees the object.
// Unlike the device's objects they are never bound to a device nor counted as live, and nothing the
// system does asks them for another interface.
#pragma once

#include <atomic>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"

namespace d3dx {

template <class Interface>
class RefCounted : public Interface {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        if (object != nullptr) {
            *object = nullptr;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace d3dx

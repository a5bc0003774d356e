#include "platform/direct3d/d3dx/Buffer.hpp"

#include <atomic>
#include <cstring>
#include <memory>

namespace d3dx {
namespace {

class Buffer final : public ID3DXBuffer {
public:
    Buffer(const void* bytes, std::size_t size) : bytes_(new unsigned char[size + 1]()), size_(size)
    {
        if (bytes != nullptr && size > 0) {
            std::memcpy(bytes_.get(), bytes, size);
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        if (object != nullptr) {
            *object = nullptr;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.get(); }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return static_cast<DWORD>(size_); }

private:
    ~Buffer() = default;

    // One spare zero byte past the end, so that even a buffer of text that lacks its own terminator
    // reads as a string.
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
    std::atomic<ULONG> references_{1};
};

}  // namespace

ID3DXBuffer* MakeBuffer(const void* bytes, std::size_t size)
{
    return new Buffer(bytes, size);
}

ID3DXBuffer* MakeTextBuffer(std::string_view text)
{
    ID3DXBuffer* buffer = new Buffer(nullptr, text.size() + 1);
    std::memcpy(buffer->GetBufferPointer(), text.data(), text.size());
    return buffer;
}

}  // namespace d3dx

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer)
{
    if (ppBuffer == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppBuffer = d3dx::MakeBuffer(nullptr, NumBytes);
    return D3D_OK;
}

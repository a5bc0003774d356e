// ID3DXBuffer over a block of bytes, and D3DXCreateBuffer.
#include "platform/direct3d/d3dx/Buffer.hpp"

#include <cstring>
#include <memory>

#include "platform/direct3d/d3dx/RefCounted.hpp"

namespace d3dx {
namespace {

class Buffer final : public RefCounted<ID3DXBuffer> {
public:
    Buffer(const void* bytes, std::size_t size) : bytes_(new unsigned char[size + 1]()), size_(size) {
        if (bytes != nullptr && size > 0) {
            std::memcpy(bytes_.get(), bytes, size);
        }
    }

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.get(); }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return static_cast<DWORD>(size_); }

private:
    ~Buffer() = default;

    // One spare zero byte past the end, so that even a buffer of text that lacks its own terminator
    // reads as a string.
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

}  // namespace

ID3DXBuffer* MakeBuffer(const void* bytes, std::size_t size) { return new Buffer(bytes, size); }

ID3DXBuffer* MakeTextBuffer(std::string_view text) {
    ID3DXBuffer* buffer = new Buffer(nullptr, text.size() + 1);
    std::memcpy(buffer->GetBufferPointer(), text.data(), text.size());
    return buffer;
}

}  // namespace d3dx

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
    if (ppBuffer == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppBuffer = d3dx::MakeBuffer(nullptr, NumBytes);
    return D3D_OK;
}

// ID3DXConstantTable over the CTAB block that the compiler embeds in the shader's token stream.
//
// The table is read once into a tree of constants: top-level constants, the members of structs and the
// elements of arrays, each with the registers it owns. A constant owns only the registers the compiler
// allocated to it, which may be fewer than its type needs (only the used size is allocated), so every write
// is clipped to them.
//
// Every Set call is the same walk: the target's components in declaration order (elements, then members,
// then rows, then columns), each mapped to a register and a component by the constant's class, and a value
// taken from the caller's data for it. The registers that receive a value are written whole, the components
// without one as 0, in runs of consecutive registers through the device's Set*ShaderConstant calls.
#include "platform/direct3d/d3dx/ConstantTable.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/direct3d/d3dx/RefCounted.hpp"
#include "platform/shaderformat/ConstantTableLayout.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace d3dx {
namespace {

// The API's records are the table's records.
static_assert(sizeof(D3DXSHADER_CONSTANTTABLE) == sizeof(shaderformat::CtabHeader));
// Load and Build copy CTAB records out of the block by size and cast their fields into the API's
// descriptions, so a size that differed between the two declarations has to stop the build here.
static_assert(sizeof(D3DXSHADER_CONSTANTINFO) == sizeof(shaderformat::CtabConstant));
static_assert(sizeof(D3DXSHADER_TYPEINFO) == sizeof(shaderformat::CtabType));
static_assert(sizeof(D3DXSHADER_STRUCTMEMBERINFO) == sizeof(shaderformat::CtabMember));
// Load and Build cast the stored numbers for register set, class and type straight to the D3DX
// enums, with no translation table between. These checks tie one value of each enum to the
// format's own number.
static_assert(int(D3DXRS_SAMPLER) == shaderformat::kSetSampler && int(D3DXPC_STRUCT) == shaderformat::kClassStruct &&
              int(D3DXPT_SAMPLERCUBE) == shaderformat::kTypeSamplerCube);

// Bounds the tree that Build makes from a block, since a few small records with large element
// counts can ask for far more nodes than the block has bytes. FindByPath also uses it to stop
// reading an index that could match no element.
constexpr std::size_t kMaxConstantNodes = 1 << 16;
// Bounds Build's recursion. Depth counts tree levels, not struct levels: an array and its element
// are one level each, so an array of structs uses two levels before its members start.
constexpr int kMaxNesting = 16;

// The index of the token after the instruction or comment at `at`. Instructions of shader model 2 and
// later carry their length; before that only comments do, and the stream is stepped through a token at a
// time (parameter tokens have bit 31 set, so none of them reads as a comment).
std::size_t NextToken(const DWORD* tokens, std::size_t at) {
    // The stream's version sits in tokens[0], so `tokens` has to be the start of the stream and
    // not the place being read. A comment of length 5 at index 10 gives 16: one token for its head
    // and five for its content.
    const DWORD token = tokens[at];
    if (shaderformat::IsComment(token)) {
        return at + 1 + shaderformat::CommentLength(token);
    }
    // Where lengths are unknown the step is a single token, so the caller then meets parameter
    // tokens too and has to tell comments from them by itself.
    const bool lengthsKnown = shaderformat::VersionMajor(tokens[0]) >= 2;
    return at + 1 + (lengthsKnown ? shaderformat::Length(token) : 0);
}

// Rows times columns, in a width no crafted shape overflows.
std::uint64_t Components(const shaderformat::CtabType& type) { return std::uint64_t{type.rows} * type.columns; }

// The records of a CTAB block, each read only when it lies wholly inside the block.
class BlockReader {
public:
    // The reader borrows the bytes and does not own them. Each use makes one on the spot over
    // block_, which outlives it.
    BlockReader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // The subtraction runs only once the offset is known to be within the size, so it cannot wrap,
    // and the sum of offset and length is never formed. With a size of 100, offset 96 takes a
    // length of 4 but not of 5, and offset 100 takes only a length of 0.
    bool Fits(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

    template <typename Record>
    bool Read(std::uint64_t offset, Record& record) const {
        if (!Fits(offset, sizeof(Record))) {
            return false;
        }
        // Offsets come from the block and need not be aligned for the record, so the bytes are
        // copied out and not read through a cast pointer. When the test above fails, the caller's
        // record is left as it was.
        std::memcpy(&record, bytes_ + offset, sizeof(Record));
        return true;
    }

    // Null unless the string ends inside the block.
    const char* String(std::uint64_t offset) const {
        if (offset >= size_) {
            return nullptr;
        }
        // The search stops at the end of the block, so a string whose zero is missing is refused
        // and the text never runs on into other memory.
        const void* end = std::memchr(bytes_ + offset, 0, size_ - offset);
        return end != nullptr ? reinterpret_cast<const char*>(bytes_ + offset) : nullptr;
    }

private:
    const unsigned char* bytes_;
    std::size_t size_;
};

// One node of the tree. Children are held as indices into constants_ and not as pointers, because
// that vector grows while the tree is built. At most one of the two child lists is filled: an
// array of structs has elements, and each of those elements has the members.
struct Constant {
    std::string name;
    D3DXCONSTANT_DESC desc{};
    // Points into the table's own block. It stays null when the constant has no default or owns no
    // registers, so a pointer that is set has at least one register's floats behind it.
    const unsigned char* defaults = nullptr;  // four floats per owned register
    std::vector<int> members;                 // of a struct (not of an array of them)
    std::vector<int> elements;                // of an array
};

// One component of a constant, as the walk meets it.
struct Component {
    // Counts components that own no register as well, so clipping a constant does not shift the
    // caller's data against the components that follow.
    std::size_t flatIndex;  // position among all components of the target
    int element;            // which element of the target array (0 when the target is no array)
    int row;
    int column;
    D3DXPARAMETER_TYPE type;  // of the leaf constant it belongs to
};

// A value for a component, or none: then the component is not written.
using Source = std::optional<double> (*)(const Component& component, const void* context);

// The registers of one constant while a write is put together: DWORD words, four per register for the
// float and integer sets, one for the boolean set.
class RegisterImage {
public:
    // The words and the flags move to the heap independently. Sixteen float registers make 64
    // words and fit inline; 17 make 68 and spill, while their 17 flags still fit. Booleans use one
    // word a register, so both spill together at 65.
    RegisterImage(D3DXREGISTER_SET set, UINT count) : wordsPerRegister_(set == D3DXRS_BOOL ? 1 : 4), count_(count) {
        const std::size_t words = static_cast<std::size_t>(count) * wordsPerRegister_;
        if (words > small_.size()) {
            large_.assign(words, 0);
        }
        if (count > smallTouched_.size()) {
            largeTouched_.assign(count, 0);
        }
    }

    // The index counts from the constant's first register and not from the device's register 0,
    // and it must be below Count(). Registers lie one after the other, so a pointer to the first
    // of a run serves for the whole run in Upload.
    DWORD* Register(UINT index) { return Words() + static_cast<std::size_t>(index) * wordsPerRegister_; }
    void Touch(UINT index) { TouchedFlags()[index] = 1; }
    bool Touched(UINT index) { return TouchedFlags()[index] != 0; }
    UINT Count() const { return count_; }

private:
    // The usual constants (a matrix, a colour) fit the inline arrays, so a frame's writes allocate nothing.
    DWORD* Words() { return large_.empty() ? small_.data() : large_.data(); }
    // An empty vector means the inline array is in use. This holds for a constant without
    // registers too, where no flag is ever looked at.
    std::uint8_t* TouchedFlags() { return largeTouched_.empty() ? smallTouched_.data() : largeTouched_.data(); }

    int wordsPerRegister_;
    UINT count_;
    std::array<DWORD, 64> small_{};
    std::vector<DWORD> large_;
    std::array<std::uint8_t, 64> smallTouched_{};
    std::vector<std::uint8_t> largeTouched_;
};

// Copies the bits unchanged, so that a float can travel in the same DWORD words as integers and
// booleans and be handed to the device as a float again.
DWORD FloatBits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The bytes come from the caller's data or from the block, neither of which has to be aligned for
// a float, hence the copy.
float FloatAt(const unsigned char* bytes) {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Float to integer as a C cast would, with NaN and values out of range pinned instead of undefined.
int ToInt(double value) {
    // NaN has to be caught first: it compares false with both limits below and would otherwise
    // reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    // Both limits are exact in a double, so the comparison itself does not round. Values between
    // them lose their fraction towards zero: 2.9 gives 2 and -1.7 gives -1.
    if (value >= 2147483647.0) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// The word a value becomes in a register of `set`, for a leaf constant of `type`: booleans read as 1 or 0
// wherever they live.
DWORD RegisterWord(double value, D3DXREGISTER_SET set, D3DXPARAMETER_TYPE type) {
    // The constant's type is looked at before the register set, so a boolean in a float register
    // becomes 1.0f and not the number the caller passed: 5 is stored as 1.0f there and as 1 in the
    // other sets.
    if (type == D3DXPT_BOOL) {
        const bool truth = value != 0.0;
        return set == D3DXRS_FLOAT4 ? FloatBits(truth ? 1.0f : 0.0f) : DWORD(truth ? 1 : 0);
    }
    // The same number can end up differently by set: 0.25 stays 0.25 in a float register, is cut
    // to 0 in an integer one and counts as true, 1, in a boolean one.
    switch (set) {
        case D3DXRS_FLOAT4: return FloatBits(static_cast<float>(value));
        case D3DXRS_INT4: return static_cast<DWORD>(ToInt(value));
        default: return value != 0.0 ? 1 : 0;
    }
}

// Load has to succeed before any other method is used. After it constants_ no longer changes, so
// handles, name pointers and the pointers that Resolve returns hold for the life of the table. A
// write keeps nothing between calls: it resolves the handle, walks the constant into a
// RegisterImage and uploads that to the device passed in.
class ConstantTable final : public RefCounted<ID3DXConstantTable> {
public:
    ConstantTable(std::vector<unsigned char> block, DWORD shaderVersion)
        : block_(std::move(block)), pixel_(shaderformat::IsPixelVersion(shaderVersion)) {}

    // Reads the block into the tree. False and a reason when any record falls outside the block or makes
    // no sense.
    bool Load(std::string& error);

    // ---- The table ----
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return block_.data(); }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return static_cast<DWORD>(block_.size()); }

    HRESULT STDMETHODCALLTYPE GetDesc(D3DXCONSTANTTABLE_DESC* pDesc) override {
        if (pDesc == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // The creator string is part of the block, so the pointer handed out is good only while
        // the table lives.
        pDesc->Creator = creator_;
        pDesc->Version = version_;
        // Members and elements are nodes in constants_ too, but the count given here is that of
        // the top level, which is the range GetConstant accepts with a null handle.
        pDesc->Constants = static_cast<UINT>(topLevel_.size());
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE GetConstantDesc(D3DXHANDLE hConstant, D3DXCONSTANT_DESC* pConstantDesc,
                                              UINT* pCount) override {
        const Constant* constant = Resolve(hConstant);
        if (constant == nullptr || pCount == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // On entry the count says how many descriptions the caller has room for, on return how
        // many there are. A handle resolves to one constant, so that is 1 even when there was no
        // room and nothing was copied, which lets a caller ask for the count alone.
        if (pConstantDesc != nullptr && *pCount >= 1) {
            *pConstantDesc = constant->desc;
        }
        *pCount = 1;
        return D3D_OK;
    }

    UINT STDMETHODCALLTYPE GetSamplerIndex(D3DXHANDLE hConstant) override {
        const Constant* constant = Resolve(hConstant);
        if (constant == nullptr || constant->desc.RegisterSet != D3DXRS_SAMPLER) {
            // A register index is unsigned, so failure is the largest UINT. Callers have to
            // compare with -1 converted to UINT and not test for a negative value.
            return static_cast<UINT>(-1);
        }
        return constant->desc.RegisterIndex;
    }

    D3DXHANDLE STDMETHODCALLTYPE GetConstant(D3DXHANDLE hConstant, UINT Index) override {
        if (hConstant == nullptr) {
            return Index < topLevel_.size() ? HandleOf(topLevel_[Index]) : nullptr;
        }
        const Constant* parent = Resolve(hConstant);
        // An array has elements but no members, so asking an array of structs for a member gives
        // null. The caller first takes an element with GetConstantElement and then asks that
        // element.
        if (parent == nullptr || Index >= parent->members.size()) {
            return nullptr;
        }
        return HandleOf(parent->members[Index]);
    }

    D3DXHANDLE STDMETHODCALLTYPE GetConstantByName(D3DXHANDLE hConstant, LPCSTR pName) override {
        if (pName == nullptr) {
            return nullptr;
        }
        int parent = -1;
        if (hConstant != nullptr) {
            // A parent that cannot be resolved has to end the search here. Passed on as -1 it
            // would mean the top level, and the name could match an unrelated constant there.
            parent = IndexOf(hConstant);
            if (parent < 0) {
                return nullptr;
            }
        }
        const int found = FindByPath(parent, pName);
        return found >= 0 ? HandleOf(found) : nullptr;
    }

    D3DXHANDLE STDMETHODCALLTYPE GetConstantElement(D3DXHANDLE hConstant, UINT Index) override {
        const int array = IndexOf(hConstant);
        if (array < 0) {
            return nullptr;
        }
        const Constant& constant = constants_[array];
        // A constant that is no array counts as an array of one, so index 0 gives the constant
        // itself. A type declared with a single element is treated in the same way, since Build
        // makes element nodes only from two elements on.
        if (constant.elements.empty()) {
            return Index == 0 ? HandleOf(array) : nullptr;
        }
        return Index < constant.elements.size() ? HandleOf(constant.elements[Index]) : nullptr;
    }

    // ---- Writes ----
    HRESULT STDMETHODCALLTYPE SetDefaults(LPDIRECT3DDEVICE9 pDevice) override;

    HRESULT STDMETHODCALLTYPE SetValue(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, LPCVOID pData,
                                       UINT Bytes) override {
        if (pData == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // A Source is a plain function pointer and its lambda can capture nothing, so the data
        // travels through the void pointer. It may live on this stack frame because Write reads
        // the values before it returns. Bytes that do not fill a word are ignored: 10 bytes count
        // as 2 words.
        struct Raw {
            const unsigned char* bytes;
            std::size_t words;
        } raw{static_cast<const unsigned char*>(pData), Bytes / 4};
        // Each component's four bytes are read in the leaf's own type.
        return Write(pDevice, hConstant, &raw, [](const Component& c, const void* context) -> std::optional<double> {
            const Raw& data = *static_cast<const Raw*>(context);
            if (c.flatIndex >= data.words) {
                return std::nullopt;
            }
            // The caller's data is packed tightly in declaration order, whatever the registers
            // look like. In a float3x3 the first component of row 1 has flat index 3 and is read
            // from byte 12, for row-major and column-major constants alike.
            const unsigned char* word = data.bytes + c.flatIndex * 4;
            if (c.type == D3DXPT_FLOAT) {
                return FloatAt(word);
            }
            // Every type but float is read as a 32-bit integer. Booleans come this way too, and
            // RegisterWord turns them into 1 or 0 later.
            INT value;
            std::memcpy(&value, word, sizeof value);
            return value;
        });
    }

    HRESULT STDMETHODCALLTYPE SetBool(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, BOOL b) override {
        return SetBoolArray(pDevice, hConstant, &b, 1);
    }
    HRESULT STDMETHODCALLTYPE SetBoolArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const BOOL* pB,
                                           UINT Count) override {
        // BOOL is an int: the values are told apart here, so that TRUE written as 5 still reads as 1.
        return WriteFlat(pDevice, hConstant, pB, Count, true);
    }
    HRESULT STDMETHODCALLTYPE SetInt(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, INT n) override {
        return SetIntArray(pDevice, hConstant, &n, 1);
    }
    HRESULT STDMETHODCALLTYPE SetIntArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const INT* pn,
                                          UINT Count) override {
        return WriteFlat(pDevice, hConstant, pn, Count);
    }
    HRESULT STDMETHODCALLTYPE SetFloat(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, FLOAT f) override {
        return SetFloatArray(pDevice, hConstant, &f, 1);
    }
    HRESULT STDMETHODCALLTYPE SetFloatArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const FLOAT* pf,
                                            UINT Count) override {
        return WriteFlat(pDevice, hConstant, pf, Count);
    }
    HRESULT STDMETHODCALLTYPE SetVector(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                        const D3DXVECTOR4* pVector) override {
        return SetVectorArray(pDevice, hConstant, pVector, 1);
    }
    HRESULT STDMETHODCALLTYPE SetVectorArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                             const D3DXVECTOR4* pVector, UINT Count) override;
    HRESULT STDMETHODCALLTYPE SetMatrix(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                        const D3DXMATRIX* pMatrix) override {
        return SetMatrixArray(pDevice, hConstant, pMatrix, 1);
    }
    HRESULT STDMETHODCALLTYPE SetMatrixArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const D3DXMATRIX* pMatrix,
                                             UINT Count) override {
        return WriteMatrices(pDevice, hConstant, pMatrix, nullptr, Count, false);
    }
    HRESULT STDMETHODCALLTYPE SetMatrixPointerArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                    const D3DXMATRIX** ppMatrix, UINT Count) override {
        return WriteMatrices(pDevice, hConstant, nullptr, ppMatrix, Count, false);
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTranspose(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                 const D3DXMATRIX* pMatrix) override {
        return SetMatrixTransposeArray(pDevice, hConstant, pMatrix, 1);
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTransposeArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                      const D3DXMATRIX* pMatrix, UINT Count) override {
        return WriteMatrices(pDevice, hConstant, pMatrix, nullptr, Count, true);
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTransposePointerArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                             const D3DXMATRIX** ppMatrix, UINT Count) override {
        return WriteMatrices(pDevice, hConstant, nullptr, ppMatrix, Count, true);
    }

private:
    ~ConstantTable() = default;

    // ---- Reading the block ----
    bool RegistersOfType(DWORD typeOffset, D3DXREGISTER_SET set, std::uint64_t& registers, std::string& error);
    int Build(DWORD typeOffset, std::string name, D3DXREGISTER_SET set, std::uint64_t first, std::uint64_t owned,
              std::optional<std::uint64_t> defaults, bool asElement, int depth, std::string& error);

    // ---- Handles ----
    // A handle is the address of a byte of handleSpace_, one per constant; the bytes are zero, so that a
    // handle of another table, read as a name, is the empty name and matches nothing.
    D3DXHANDLE HandleOf(int index) const { return handleSpace_.get() + index; }
    // A handle may be one of this table's own or a plain name, as D3DX allows. It counts as a
    // handle when its address lies inside handleSpace_, otherwise it is read as a path from the
    // top level. Null gives -1, the same as a name that is not found.
    int IndexOf(D3DXHANDLE handle) const {
        if (handle == nullptr) {
            return -1;
        }
        const char* first = handleSpace_.get();
        // The pointer may belong to an unrelated string. The built-in comparison of such pointers
        // has no specified result, while std::less and std::less_equal are guaranteed a consistent
        // order.
        if (std::less_equal<const char*>()(first, handle) &&
            std::less<const char*>()(handle, first + constants_.size())) {
            return static_cast<int>(handle - first);
        }
        return FindByPath(-1, handle);
    }
    const Constant* Resolve(D3DXHANDLE handle) const {
        const int index = IndexOf(handle);
        return index >= 0 ? &constants_[index] : nullptr;
    }
    int FindByPath(int parent, std::string_view path) const;

    // ---- Writing ----
    HRESULT Write(IDirect3DDevice9* device, D3DXHANDLE handle, const void* context, Source source);
    template <typename Value>
    HRESULT WriteFlat(IDirect3DDevice9* device, D3DXHANDLE handle, const Value* values, UINT count,
                      bool truthValues = false);
    HRESULT WriteMatrices(IDirect3DDevice9* device, D3DXHANDLE handle, const D3DXMATRIX* matrices,
                          const D3DXMATRIX* const* pointers, UINT count, bool transposed);
    HRESULT Upload(IDirect3DDevice9* device, D3DXREGISTER_SET set, UINT first, RegisterImage& image);

    template <typename Visit>
    void Walk(const Constant& constant, std::size_t& flatIndex, int element, Visit& visit) const;

    // creator_ and the default pointers of the constants point into these bytes, so the vector
    // must not be resized or replaced once Load has begun.
    std::vector<unsigned char> block_;
    bool pixel_;
    // Borrowed from block_ and set by Load.
    const char* creator_ = nullptr;
    DWORD version_ = 0;
    std::vector<Constant> constants_;
    std::vector<int> topLevel_;
    std::unordered_map<DWORD, std::uint64_t> typeSizes_;
    std::unique_ptr<char[]> handleSpace_;
};

// ---- Reading the block ----------------------------------------------------------------------------

bool ConstantTable::Load(std::string& error) {
    const BlockReader reader(block_.data(), block_.size());
    shaderformat::CtabHeader header;
    // A header may state a larger size than the record known here, but neither a smaller one nor
    // one beyond the block. The size is looked at only after the read has succeeded.
    if (!reader.Read(0, header) || header.size < sizeof header || header.size > block_.size()) {
        error = "the constant table's header does not fit in its block";
        return false;
    }
    creator_ = reader.String(header.creator);
    // The target string is only checked and not kept. The creator is kept as a pointer, because
    // GetDesc hands it out.
    if (creator_ == nullptr || reader.String(header.target) == nullptr) {
        error = "the creator or target string of the constant table lies outside its block";
        return false;
    }
    version_ = header.version;
    // Testing the whole run of records once means that the reads in the loop cannot fail, which is
    // why their result is not looked at. The product is formed in 64 bits, so a huge count cannot
    // wrap round to a small one.
    if (!reader.Fits(header.constantInfo, std::uint64_t(header.constants) * sizeof(shaderformat::CtabConstant))) {
        error = "the constant records lie outside the block";
        return false;
    }
    for (DWORD i = 0; i < header.constants; ++i) {
        shaderformat::CtabConstant info;
        reader.Read(header.constantInfo + std::uint64_t(i) * sizeof info, info);
        const char* name = reader.String(info.name);
        if (name == nullptr) {
            error = "a constant's name lies outside the block";
            return false;
        }
        // Has to come before the cast to the enum further down, since the set later picks the
        // register layout and the device call.
        if (info.registerSet > shaderformat::kSetSampler) {
            error = "constant '" + std::string(name) + "' has an unknown register set";
            return false;
        }
        std::optional<std::uint64_t> defaults;
        // Offset 0 is the header itself, so it can stand for a constant without a default.
        if (info.defaultValue != 0) {
            // A default has 16 bytes for each register: 4 registers need 64 bytes. The test covers
            // the registers of the whole constant, and members and elements own only parts of
            // these, so their defaults need no test of their own.
            if (!reader.Fits(info.defaultValue, std::uint64_t(info.registerCount) * 16)) {
                error = "the default value of constant '" + std::string(name) + "' lies outside the block";
                return false;
            }
            defaults = info.defaultValue;
        }
        const int index = Build(info.typeInfo, name, static_cast<D3DXREGISTER_SET>(info.registerSet),
                                info.registerIndex, info.registerCount, defaults, false, 0, error);
        if (index < 0) {
            return false;
        }
        topLevel_.push_back(index);
    }
    // Names and handles last: the strings have stopped moving.
    for (Constant& constant : constants_) {
        constant.desc.Name = constant.name.c_str();
    }
    // make_unique sets the bytes to zero, which the empty-name rule of HandleOf relies on. The
    // bytes are made once the number of constants is final, because IndexOf takes that number as
    // the length of the handle range.
    handleSpace_ = std::make_unique<char[]>(constants_.size() + 1);
    return true;
}

// The registers a whole value of the type takes, elements and members included.
bool ConstantTable::RegistersOfType(DWORD typeOffset, D3DXREGISTER_SET set, std::uint64_t& registers,
                                    std::string& error) {
    if (const auto known = typeSizes_.find(typeOffset); known != typeSizes_.end()) {
        // The largest value marks a type whose size is still being worked out. Meeting it again
        // means the recursion has come back to a type through its own members, which would
        // otherwise never end.
        if (known->second == std::numeric_limits<std::uint64_t>::max()) {
            error = "a struct type contains itself";
            return false;
        }
        registers = known->second;
        return true;
    }
    const BlockReader reader(block_.data(), block_.size());
    shaderformat::CtabType type;
    if (!reader.Read(typeOffset, type)) {
        error = "a type record lies outside the block";
        return false;
    }
    typeSizes_[typeOffset] = std::numeric_limits<std::uint64_t>::max();  // in progress: catches cycles
    std::uint64_t perElement = 1;
    // A boolean register holds one component and the others hold four, so the set matters as much
    // as the shape. A float3x4 takes 3 registers by rows, 4 by columns and 12 in the boolean set.
    // A struct takes the sum of its members: a float4 and a row-major float4x4 make 5.
    switch (type.parameterClass) {
        case shaderformat::kClassStruct: {
            perElement = 0;
            if (!reader.Fits(type.structMemberInfo,
                             std::uint64_t(type.structMembers) * sizeof(shaderformat::CtabMember))) {
                error = "the member records of a struct lie outside the block";
                return false;
            }
            for (WORD m = 0; m < type.structMembers; ++m) {
                shaderformat::CtabMember member;
                reader.Read(type.structMemberInfo + std::uint64_t(m) * sizeof member, member);
                std::uint64_t memberRegisters = 0;
                if (!RegistersOfType(member.typeInfo, set, memberRegisters, error)) {
                    return false;
                }
                perElement += memberRegisters;
            }
            break;
        }
        case shaderformat::kClassMatrixColumns:
            perElement = set == D3DXRS_BOOL ? Components(type) : type.columns;
            break;
        case shaderformat::kClassMatrixRows: perElement = set == D3DXRS_BOOL ? Components(type) : type.rows; break;
        case shaderformat::kClassScalar:
        case shaderformat::kClassVector: perElement = set == D3DXRS_BOOL ? Components(type) : 1; break;
        default: perElement = 1; break;
    }
    // An element count of 0 is counted as one value, so that a type that is no array does not come
    // out as taking no registers. Three elements of a 5-register struct give 15.
    registers = perElement * std::max<std::uint64_t>(1, type.elements);
    typeSizes_[typeOffset] = registers;
    return true;
}

// Adds one node and, by recursion, everything below it, and returns its index in constants_, or -1
// with the reason in `error`. `first` and `owned` are the registers the node gets; `defaults` is
// an offset into the block. Nodes added before a failure stay behind, so the table is of no use
// after one.
int ConstantTable::Build(DWORD typeOffset, std::string name, D3DXREGISTER_SET set, std::uint64_t first,
                         std::uint64_t owned, std::optional<std::uint64_t> defaults, bool asElement, int depth,
                         std::string& error) {
    const BlockReader reader(block_.data(), block_.size());
    shaderformat::CtabType type;
    if (!reader.Read(typeOffset, type)) {
        error = "the type of '" + name + "' lies outside the block";
        return -1;
    }
    if (depth > kMaxNesting || constants_.size() >= kMaxConstantNodes) {
        error = "the constant table nests too deeply or holds too many constants";
        return -1;
    }
    if (type.parameterClass > shaderformat::kClassStruct) {
        error = "'" + name + "' has an unknown class";
        return -1;
    }
    const bool numeric = type.parameterClass <= shaderformat::kClassMatrixColumns;
    // The later code indexes by these numbers without testing them again: a column or row becomes
    // a lane among the four words of a register, and a position in the caller's 4x4 matrix or
    // 4-component vector.
    if (numeric && (type.rows < 1 || type.rows > 4 || type.columns < 1 || type.columns > 4)) {
        error = "'" + name + "' has a shape outside 1x1 to 4x4";
        return -1;
    }
    std::uint64_t registers = 0;
    if (!RegistersOfType(typeOffset, set, registers, error)) {
        return -1;
    }
    // An element is built from the same type record as its array. Without `asElement` the record's
    // element count would apply again, and every element would be split into elements without end.
    const UINT elements = asElement ? 1 : std::max<UINT>(1, type.elements);
    // RegistersOfType answers for the array as a whole, so one element's share is the quotient: a
    // float4x4 array of 3 takes 12 registers, 4 for each element. For an element node the same
    // division applies, as its record still states the count 3.
    const std::uint64_t perElement = registers / std::max<UINT>(1, type.elements);
    // Four bytes a component, whatever the register set: a float4x4 array of 3 gives 4 * 16 * 3 =
    // 192. The sum is done in 64 bits and compared with the UINT range before it is stored in the
    // description.
    const std::uint64_t bytes = 4 * Components(type) * elements;
    if (bytes > std::numeric_limits<UINT>::max()) {
        error = "'" + name + "' is too large to describe";
        return -1;
    }

    // The parent takes its place before its children, so its index stays valid while they are
    // added. The reference below is confined to a block of its own, because adding a child can
    // move the whole vector.
    const int index = static_cast<int>(constants_.size());
    constants_.emplace_back();
    {
        Constant& constant = constants_.back();
        constant.name = name;
        D3DXCONSTANT_DESC& desc = constant.desc;
        desc.RegisterSet = set;
        desc.RegisterIndex = static_cast<UINT>(first);
        desc.RegisterCount = static_cast<UINT>(owned);
        desc.Class = static_cast<D3DXPARAMETER_CLASS>(type.parameterClass);
        desc.Type = static_cast<D3DXPARAMETER_TYPE>(type.parameterType);
        desc.Rows = type.rows;
        desc.Columns = type.columns;
        desc.Elements = elements;
        desc.StructMembers = type.structMembers;
        desc.Bytes = static_cast<UINT>(bytes);
        // A child beyond its parent's registers has a default offset past the range that Load
        // checked. Without the test for owned registers, that offset would become a pointer.
        if (defaults && owned > 0) {
            constant.defaults = block_.data() + *defaults;
            desc.DefaultValue = constant.defaults;
        }
    }

    // Children take the registers in order; each owns what is left of its parent's registers, up to its size.
    auto child = [&](DWORD childType, std::string childName, std::uint64_t offset, std::uint64_t size, bool element) {
        // With 6 registers allocated to a float4x4 array of 3, the elements at offsets 0, 4 and 8
        // own 4, 2 and 0 registers. The comparison comes first because the unsigned subtraction
        // would wrap for the last of them.
        const std::uint64_t childOwned = owned > offset ? std::min(owned - offset, size) : 0;
        std::optional<std::uint64_t> childDefaults;
        if (defaults) {
            childDefaults = *defaults + offset * 16;
        }
        return Build(childType, std::move(childName), set, first + offset, childOwned, childDefaults, element,
                     depth + 1, error);
    };
    // The array is split before the class is looked at, so an array of structs first gets its
    // elements, and each element then takes the struct branch below. Elements carry the array's
    // name without an index.
    if (!asElement && type.elements > 1) {
        for (UINT e = 0; e < elements; ++e) {
            const int element = child(typeOffset, name, e * perElement, perElement, true);
            if (element < 0) {
                return -1;
            }
            // The parent is looked up afresh through its index after each child, since the call to
            // Build may have moved constants_.
            constants_[index].elements.push_back(element);
        }
    } else if (type.parameterClass == shaderformat::kClassStruct) {
        std::uint64_t offset = 0;
        for (WORD m = 0; m < type.structMembers; ++m) {
            shaderformat::CtabMember info;
            reader.Read(type.structMemberInfo + std::uint64_t(m) * sizeof info, info);  // checked by RegistersOfType
            const char* memberName = reader.String(info.name);
            if (memberName == nullptr) {
                error = "a member name of '" + name + "' lies outside the block";
                return -1;
            }
            std::uint64_t size = 0;
            RegistersOfType(info.typeInfo, set, size, error);  // known by now
            const int member = child(info.typeInfo, memberName, offset, size, false);
            if (member < 0) {
                return -1;
            }
            constants_[index].members.push_back(member);
            // Members follow each other without gaps. The full size is added even when the member
            // owned less, so that the members after it keep their places.
            offset += size;
        }
    }
    return index;
}

// "name", "name[2]", "name.member", "name[1].member[0]"... below `parent` (-1: the top level).
int ConstantTable::FindByPath(int parent, std::string_view path) const {
    // Compares names exactly and takes the first match. An array has no members of its own, so a
    // path such as "lights.color" fails for an array of structs; it needs "lights[0].color".
    auto member = [&](int owner, std::string_view name) {
        const std::vector<int>& candidates = owner < 0 ? topLevel_ : constants_[owner].members;
        for (int candidate : candidates) {
            if (constants_[candidate].name == name) {
                return candidate;
            }
        }
        return -1;
    };
    auto identifierEnd = [&](std::size_t from) {
        std::size_t end = from;
        while (end < path.size() && path[end] != '.' && path[end] != '[') {
            ++end;
        }
        return end;
    };

    std::size_t at = identifierEnd(0);
    int current = member(parent, path.substr(0, at));
    // Each turn takes one ".member" or "[index]". For "lights[1].color" the first name ends at 6,
    // the index moves `at` to 9 and the member moves it to 15, the end of the path. A step that
    // finds nothing sets `current` to -1 and ends the loop.
    while (current >= 0 && at < path.size()) {
        if (path[at] == '.') {
            const std::size_t end = identifierEnd(at + 1);
            current = member(current, path.substr(at + 1, end - at - 1));
            at = end;
        } else if (path[at] == '[') {
            std::size_t end = at + 1;
            std::uint64_t number = 0;
            // Reading stops once the number is past any possible index, so a long row of digits
            // cannot overflow it. If digits are left over, the next character is not the closing
            // bracket and the path is refused.
            while (end < path.size() && path[end] >= '0' && path[end] <= '9' && number <= kMaxConstantNodes) {
                number = number * 10 + static_cast<std::uint64_t>(path[end] - '0');
                ++end;
            }
            const std::vector<int>& elements = constants_[current].elements;
            // Refuses an index without digits, one that is not closed and one past the last
            // element. A constant that is no array has no elements, so even "[0]" fails on it.
            if (end == at + 1 || end >= path.size() || path[end] != ']' || number >= elements.size()) {
                return -1;
            }
            current = elements[number];
            at = end + 1;
        } else {
            return -1;
        }
    }
    return current;
}

// ---- Writing ------------------------------------------------------------------------------------------

// Calls visit(component, register, lane, owned) for each component of the constant in order.
template <typename Visit>
void ConstantTable::Walk(const Constant& constant, std::size_t& flatIndex, int element, Visit& visit) const {
    // The element number handed on is that of the array entered last. The sources that use it
    // serve arrays whose elements are plain vectors or matrices, where this is the target array
    // itself.
    if (!constant.elements.empty()) {
        for (std::size_t e = 0; e < constant.elements.size(); ++e) {
            Walk(constants_[constant.elements[e]], flatIndex, static_cast<int>(e), visit);
        }
        return;
    }
    if (constant.desc.Class == D3DXPC_STRUCT) {
        for (int m : constant.members) {
            Walk(constants_[m], flatIndex, element, visit);
        }
        return;
    }
    if (constant.desc.Class == D3DXPC_OBJECT) {
        return;
    }
    const D3DXCONSTANT_DESC& desc = constant.desc;
    for (UINT r = 0; r < desc.Rows; ++r) {
        for (UINT c = 0; c < desc.Columns; ++c) {
            // Register and lane of a component, counted from the constant's first register. In a
            // 3x2 matrix the component at row 2, column 1 goes to register 1, lane 2 by columns,
            // to register 2, lane 1 by rows, and to register 5 in the boolean set. Scalars and
            // vectors stay in register 0.
            UINT reg = 0;
            UINT lane = 0;
            if (desc.RegisterSet == D3DXRS_BOOL) {
                reg = r * desc.Columns + c;
            } else if (desc.Class == D3DXPC_MATRIX_COLUMNS) {
                reg = c;
                lane = r;
            } else if (desc.Class == D3DXPC_MATRIX_ROWS) {
                reg = r;
                lane = c;
            } else {
                lane = c;
            }
            // The index moves on before ownership is known. The visitor sees components without a
            // register too and has to leave them out by the flag.
            const Component component{flatIndex++, element, static_cast<int>(r), static_cast<int>(c), desc.Type};
            visit(component, desc.RegisterIndex + reg, lane, reg < desc.RegisterCount);
        }
    }
}

// The one path behind all Set calls except SetDefaults. A float given to a float4x4 reaches its
// first component only, so just one register is sent, as the value followed by three zeros. If the
// source yields no value at all, nothing is sent and the result is D3D_OK.
HRESULT ConstantTable::Write(IDirect3DDevice9* device, D3DXHANDLE handle, const void* context, Source source) {
    const Constant* target = Resolve(handle);
    if (device == nullptr || target == nullptr || target->desc.RegisterSet == D3DXRS_SAMPLER ||
        target->desc.Class == D3DXPC_OBJECT) {
        return D3DERR_INVALIDCALL;
    }
    const D3DXREGISTER_SET set = target->desc.RegisterSet;
    const UINT first = target->desc.RegisterIndex;
    RegisterImage image(set, target->desc.RegisterCount);
    std::size_t flatIndex = 0;
    auto visit = [&](const Component& component, UINT reg, UINT lane, bool owned) {
        // This test has to come before the image is used: it holds only the registers the target
        // owns, and an index past them would write outside it.
        if (!owned) {
            return;
        }
        const std::optional<double> value = source(component, context);
        if (!value) {
            return;
        }
        // The walk reports device registers and the image counts from the target's first one,
        // hence the subtraction. It holds for members and elements too, as their registers lie
        // inside the target's.
        image.Register(reg - first)[lane] = RegisterWord(*value, set, component.type);
        image.Touch(reg - first);
    };
    Walk(*target, flatIndex, 0, visit);
    return Upload(device, set, first, image);
}

template <typename Value>
HRESULT ConstantTable::WriteFlat(IDirect3DDevice9* device, D3DXHANDLE handle, const Value* values, UINT count,
                                 bool truthValues) {
    if (values == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // Values pass through the walk as double, which holds every 32-bit integer and every float
    // exactly, so one path serves all three value types without loss.
    struct Flat {
        const Value* values;
        UINT count;
        bool truthValues;
    } flat{values, count, truthValues};
    return Write(device, handle, &flat, [](const Component& c, const void* context) -> std::optional<double> {
        const Flat& data = *static_cast<const Flat*>(context);
        // Fewer values than components leave the remaining ones unset; values beyond the last
        // component are never asked for.
        if (c.flatIndex >= data.count) {
            return std::nullopt;
        }
        const double value = static_cast<double>(data.values[c.flatIndex]);
        return data.truthValues ? (value != 0.0 ? 1.0 : 0.0) : value;
    });
}

HRESULT ConstantTable::SetVectorArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const D3DXVECTOR4* pVector,
                                      UINT Count) {
    const Constant* target = Resolve(hConstant);
    if (pVector == nullptr || target == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The elements of an array share one type, so the first one tells the class of them all.
    const Constant& leaf = target->elements.empty() ? *target : constants_[target->elements.front()];
    if (leaf.desc.Class != D3DXPC_SCALAR && leaf.desc.Class != D3DXPC_VECTOR) {
        // A matrix or struct takes the vectors' floats one after the other.
        return WriteFlat(pDevice, hConstant, &pVector->x, Count * 4);
    }
    // A vector, or an array of them: element e takes the first components of vector e.
    struct Vectors {
        const D3DXVECTOR4* vectors;
        UINT count;
    } vectors{pVector, Count};
    return Write(pDevice, hConstant, &vectors, [](const Component& c, const void* context) -> std::optional<double> {
        const Vectors& data = *static_cast<const Vectors*>(context);
        // A target that is no array is walked as element 0, so it takes the first vector and
        // ignores the others.
        if (static_cast<UINT>(c.element) >= data.count) {
            return std::nullopt;
        }
        const D3DXVECTOR4& v = data.vectors[c.element];
        // The column picks x, y, z or w. An array of float3 takes x, y and z of each vector and
        // skips its w, whereas SetFloatArray would expect the same data packed three floats to an
        // element.
        return static_cast<double>((&v.x)[c.column]);
    });
}

HRESULT ConstantTable::WriteMatrices(IDirect3DDevice9* device, D3DXHANDLE handle, const D3DXMATRIX* matrices,
                                     const D3DXMATRIX* const* pointers, UINT count, bool transposed) {
    const Constant* target = Resolve(handle);
    if ((matrices == nullptr && pointers == nullptr) || target == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    struct Matrices {
        const D3DXMATRIX* matrices;
        const D3DXMATRIX* const* pointers;
        UINT count;
        bool transposed;
        // One of the two forms is given: matrices in a row, or an array of pointers to them. An
        // entry of the pointer array may be null, so both callers test the result.
        const D3DXMATRIX* At(std::size_t i) const { return matrices != nullptr ? &matrices[i] : pointers[i]; }
    } data{matrices, pointers, count, transposed};

    const Constant& leaf = target->elements.empty() ? *target : constants_[target->elements.front()];
    if (leaf.desc.Class == D3DXPC_MATRIX_ROWS || leaf.desc.Class == D3DXPC_MATRIX_COLUMNS) {
        // Element e of the constant is the top-left part of matrix e. Row-major in both: the class of the
        // constant decides, in the walk, whether a register receives a row or a column.
        return Write(device, handle, &data, [](const Component& c, const void* context) -> std::optional<double> {
            const Matrices& m = *static_cast<const Matrices*>(context);
            if (static_cast<UINT>(c.element) >= m.count) {
                return std::nullopt;
            }
            const D3DXMATRIX* matrix = m.At(c.element);
            if (matrix == nullptr) {
                // A null entry leaves its element untouched, so the device keeps what these
                // registers held while the matrices around it are still written.
                return std::nullopt;
            }
            // Transposing swaps the indices on the caller's side alone: the component at row 0,
            // column 3 takes m[0][3], or m[3][0] when transposed. A constant smaller than 4x4
            // never asks for the rows and columns it lacks.
            return static_cast<double>(m.transposed ? matrix->m[c.column][c.row] : matrix->m[c.row][c.column]);
        });
    }
    // Anything else (an array of float4, say) takes the sixteen floats of each matrix in turn.
    return Write(device, handle, &data, [](const Component& c, const void* context) -> std::optional<double> {
        const Matrices& m = *static_cast<const Matrices*>(context);
        // Here the place in the whole target decides, not the element. In a float4 array of 8,
        // component 21 belongs to matrix 1, and the remaining 5 is row 1, column 1.
        const std::size_t which = c.flatIndex / 16;
        if (which >= m.count) {
            return std::nullopt;
        }
        const D3DXMATRIX* matrix = m.At(which);
        if (matrix == nullptr) {
            return std::nullopt;
        }
        const std::size_t row = (c.flatIndex % 16) / 4;
        const std::size_t column = c.flatIndex % 4;
        return static_cast<double>(m.transposed ? matrix->m[column][row] : matrix->m[row][column]);
    });
}

HRESULT ConstantTable::SetDefaults(LPDIRECT3DDEVICE9 pDevice) {
    if (pDevice == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT result = D3D_OK;
    // Going through the top level is enough: its registers and defaults include those of the
    // members and elements below.
    for (int index : topLevel_) {
        const Constant& constant = constants_[index];
        const D3DXREGISTER_SET set = constant.desc.RegisterSet;
        if (constant.defaults == nullptr || set == D3DXRS_SAMPLER) {
            continue;
        }
        // The default is the register image, four floats a register in every set.
        RegisterImage image(set, constant.desc.RegisterCount);
        for (UINT reg = 0; reg < constant.desc.RegisterCount; ++reg) {
            const unsigned char* floats = constant.defaults + std::size_t(reg) * 16;
            DWORD* words = image.Register(reg);
            const int lanes = set == D3DXRS_BOOL ? 1 : 4;
            for (int lane = 0; lane < lanes; ++lane) {
                // A boolean register takes the first of its four floats and becomes 1 or 0. For
                // the other sets the value counts as a float, so RegisterWord keeps it in a float
                // register and cuts it to a whole number in an integer one.
                words[lane] =
                    RegisterWord(FloatAt(floats + lane * 4), set, set == D3DXRS_BOOL ? D3DXPT_BOOL : D3DXPT_FLOAT);
            }
            image.Touch(reg);
        }
        const HRESULT written = Upload(pDevice, set, constant.desc.RegisterIndex, image);
        // The first failure is what the caller gets, but the remaining constants are still sent.
        // Upload treats its runs in the same way.
        if (FAILED(written) && SUCCEEDED(result)) {
            result = written;
        }
    }
    return result;
}

// Sends the touched registers of the image, in runs of consecutive registers.
HRESULT ConstantTable::Upload(IDirect3DDevice9* device, D3DXREGISTER_SET set, UINT first, RegisterImage& image) {
    HRESULT result = D3D_OK;
    UINT reg = 0;
    // Registers that got no value lie between the runs and must not be sent, as that would
    // overwrite what the device holds there. With `first` 10 and registers 0, 1 and 3 touched, the
    // calls are 2 registers from 10 and 1 register from 13.
    while (reg < image.Count()) {
        if (!image.Touched(reg)) {
            ++reg;
            continue;
        }
        UINT end = reg;
        while (end < image.Count() && image.Touched(end)) {
            ++end;
        }
        const UINT start = first + reg;
        const UINT count = end - reg;
        const DWORD* words = image.Register(reg);
        HRESULT written = D3D_OK;
        // The count is in registers for each set: a float or integer register is four words of the
        // image, a boolean one a single word, which matches the layout that the device calls read.
        switch (set) {
            case D3DXRS_FLOAT4: {
                const float* floats = reinterpret_cast<const float*>(words);
                written = pixel_ ? device->SetPixelShaderConstantF(start, floats, count)
                                 : device->SetVertexShaderConstantF(start, floats, count);
                break;
            }
            case D3DXRS_INT4: {
                const int* ints = reinterpret_cast<const int*>(words);
                written = pixel_ ? device->SetPixelShaderConstantI(start, ints, count)
                                 : device->SetVertexShaderConstantI(start, ints, count);
                break;
            }
            default: {
                const BOOL* bools = reinterpret_cast<const BOOL*>(words);
                written = pixel_ ? device->SetPixelShaderConstantB(start, bools, count)
                                 : device->SetVertexShaderConstantB(start, bools, count);
                break;
            }
        }
        if (FAILED(written) && SUCCEEDED(result)) {
            result = written;
        }
        reg = end;
    }
    return result;
}

}  // namespace

ID3DXConstantTable* ReadConstantTableData(const void* data, std::size_t size, DWORD shaderVersion, std::string& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The bytes are copied into the table, so the caller's shader code may be freed afterwards
    // while the table's pointers stay good.
    auto* table = new ConstantTable(std::vector<unsigned char>(bytes, bytes + size), shaderVersion);
    if (!table->Load(error)) {
        // Gives up the one reference held here, which ends the half-built table. On success that
        // reference passes to the caller.
        table->Release();
        return nullptr;
    }
    return table;
}

// No length is passed, so the stream has to be complete: the search ends at the end token or at
// the first comment that holds a table. On failure the reason is in `error`.
ID3DXConstantTable* ReadConstantTable(const DWORD* tokens, std::string& error) {
    const DWORD version = tokens[0];
    if (!shaderformat::IsVertexVersion(version) && !shaderformat::IsPixelVersion(version)) {
        error = "the stream does not start with a shader version token";
        return nullptr;
    }
    for (std::size_t at = 1; tokens[at] != shaderformat::kEndToken; at = NextToken(tokens, at)) {
        const DWORD token = tokens[at];
        const std::size_t length = shaderformat::CommentLength(token);
        // The length is tested before the word after the head is read, since an empty comment has
        // no such word. For tokens that are no comment the length above means nothing and is not
        // used.
        if (shaderformat::IsComment(token) && length >= 1 && tokens[at + 1] == shaderformat::kCtabFourCC) {
            // The marker is one token of the comment's content, so the block starts two tokens
            // after the head and is one token shorter: a comment of length 100 holds 99 * 4 = 396
            // bytes.
            return ReadConstantTableData(tokens + at + 2, (length - 1) * sizeof(DWORD), version, error);
        }
    }
    error = "the stream has no constant table";
    return nullptr;
}

}  // namespace d3dx

HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable) {
    if (pFunction == nullptr || ppConstantTable == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // This call has no way to hand out a text, so the reason is dropped and the caller sees only
    // the result code and a null table.
    std::string error;
    *ppConstantTable = d3dx::ReadConstantTable(pFunction, error);
    return *ppConstantTable != nullptr ? D3D_OK : D3DXERR_INVALIDDATA;
}

// The version is the first token of a stream. A null pointer gives 0, which no shader has as its
// version.
DWORD WINAPI D3DXGetShaderVersion(const DWORD* pFunction) { return pFunction != nullptr ? pFunction[0] : 0; }

UINT WINAPI D3DXGetShaderSize(const DWORD* pFunction) {
    if (pFunction == nullptr) {
        return 0;
    }
    // Counting starts after the version token. Comments are stepped over whole, so a word inside
    // one that happens to equal the end token does not end the count early.
    std::size_t at = 1;
    while (pFunction[at] != shaderformat::kEndToken) {
        at = d3dx::NextToken(pFunction, at);
    }
    // The end token belongs to the size: found at index 9, it makes 10 tokens, 40 bytes.
    return static_cast<UINT>((at + 1) * sizeof(DWORD));
}

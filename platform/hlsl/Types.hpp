// The types of the language: scalars, vectors, matrices, arrays, structs and the object types that
// only declare things (samplers, textures, strings).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hlsl/Diagnostics.hpp"

namespace hlsl {

// Ordered so that a larger value wins when two operands meet (bool + int is int, int + float is float).
enum class BaseType : std::uint8_t { Void, Bool, Int, Uint, Half, Float, Double, Sampler, Texture, String };
enum class TypeClass : std::uint8_t { Void, Scalar, Vector, Matrix, Struct, Array, Object };
enum class Packing : std::uint8_t { Default, RowMajor, ColumnMajor };
// Which sampler keyword declared an object: the constant table reports it.
enum class SamplerShape : std::uint8_t { None, Generic, Dim1, Dim2, Dim3, Cube };

struct Type;

struct StructField {
    std::string name;
    std::shared_ptr<const Type> type;
    std::string semantic;
    SourcePos pos;
};

struct StructDef {
    std::string name;  // empty for an anonymous struct
    std::vector<StructField> fields;
};

struct Type {
    TypeClass cls = TypeClass::Void;
    BaseType base = BaseType::Void;
    int rows = 1;                         // matrices; 1 otherwise
    int cols = 1;                         // vector length, matrix columns
    int length = 0;                       // arrays
    std::shared_ptr<const Type> element;  // arrays
    std::shared_ptr<const StructDef> structDef;
    Packing packing = Packing::Default;  // matrices and what holds them, as declared
    SamplerShape sampler = SamplerShape::None;

    static Type Scalar(BaseType base) { return Make(TypeClass::Scalar, base, 1, 1); }
    static Type Vector(BaseType base, int n) { return Make(TypeClass::Vector, base, 1, n); }
    static Type Matrix(BaseType base, int r, int c) { return Make(TypeClass::Matrix, base, r, c); }
    static Type Void() { return Type{}; }
    static Type Array(const Type& element, int length);
    static Type Numeric(BaseType base, int rows, int cols, TypeClass cls);

    bool IsVoid() const { return cls == TypeClass::Void; }
    bool IsNumeric() const { return cls == TypeClass::Scalar || cls == TypeClass::Vector || cls == TypeClass::Matrix; }
    bool IsScalar() const { return cls == TypeClass::Scalar; }
    bool IsVector() const { return cls == TypeClass::Vector; }
    bool IsMatrix() const { return cls == TypeClass::Matrix; }
    bool IsArray() const { return cls == TypeClass::Array; }
    bool IsStruct() const { return cls == TypeClass::Struct; }
    bool IsObject() const { return cls == TypeClass::Object; }
    bool IsIntegral() const { return base == BaseType::Int || base == BaseType::Uint || base == BaseType::Bool; }
    bool IsFloat() const { return base == BaseType::Half || base == BaseType::Float || base == BaseType::Double; }
    // Scalars, vectors and matrices: their number of elements.
    int Components() const;
    // Registers of four floats the value takes in the constant file, packing honoured.
    int RegisterCount(Packing defaultPacking) const;
    Type WithBase(BaseType b) const;

private:
    static Type Make(TypeClass cls, BaseType base, int rows, int cols) {
        Type t;
        t.cls = cls;
        t.base = base;
        t.rows = rows;
        t.cols = cols;
        return t;
    }
};

bool SameType(const Type& a, const Type& b);
std::string TypeName(const Type& type);
const char* BaseName(BaseType base);

}  // namespace hlsl

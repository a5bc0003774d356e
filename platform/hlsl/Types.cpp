// The language's types: how they are made, their sizes in components and registers, and their names.
#include "platform/hlsl/Types.hpp"

namespace hlsl {

// Builds types and answers questions about them by following their structure: an array defers to
// its element and a struct adds up its fields. Components counts single values, while
// RegisterCount counts registers of four floats, so float3[2] has 6 components but takes 2
// registers. Elements and struct definitions are held by shared pointers, so copies of a type
// refer to the same ones. An array also repeats its element's base, which can then be read without
// descending.
Type Type::Array(const Type& element, int length) {
    Type t;
    t.cls = TypeClass::Array;
    t.base = element.base;
    t.length = length;
    t.element = std::make_shared<Type>(element);
    return t;
}

// The class decides which sizes count: a vector ignores rows, and a scalar ignores both.
Type Type::Numeric(BaseType base, int rows, int cols, TypeClass cls) {
    if (cls == TypeClass::Matrix) return Matrix(base, rows, cols);
    if (cls == TypeClass::Vector) return Vector(base, cols);
    return Scalar(base);
}

int Type::Components() const {
    switch (cls) {
        case TypeClass::Scalar: return 1;
        case TypeClass::Vector: return cols;
        case TypeClass::Matrix: return rows * cols;
        case TypeClass::Array: return length * element->Components();
        case TypeClass::Struct: {
            int n = 0;
            for (const StructField& f : structDef->fields) n += f.type->Components();
            return n;
        }
        // Void and object types hold no numeric components.
        default: return 0;
    }
}

int Type::RegisterCount(Packing defaultPacking) const {
    switch (cls) {
        case TypeClass::Scalar:
        // Even a scalar fills a whole register, so float[3] takes 3 registers, not 1.
        case TypeClass::Vector: return 1;
        case TypeClass::Matrix: {
            // Packing declared on the matrix wins over the default. A float4x3 takes 4 registers
            // by rows and 3 by columns.
            Packing p = packing == Packing::Default ? defaultPacking : packing;
            return p == Packing::RowMajor ? rows : cols;
        }
        case TypeClass::Array: return length * element->RegisterCount(defaultPacking);
        case TypeClass::Struct: {
            int n = 0;
            for (const StructField& f : structDef->fields) n += f.type->RegisterCount(defaultPacking);
            return n;
        }
        default: return 0;
    }
}

Type Type::WithBase(BaseType b) const {
    Type t = *this;
    // Only the copy's own base changes; an array's element is shared with the source and keeps its
    // base.
    t.base = b;
    return t;
}

// Packing is not compared, so matrices that differ only in row or column order are the same type.
// A float4 and a float1x4 differ already by class.
bool SameType(const Type& a, const Type& b) {
    if (a.cls != b.cls) return false;
    switch (a.cls) {
        case TypeClass::Scalar:
        case TypeClass::Vector:
        case TypeClass::Matrix: return a.base == b.base && a.rows == b.rows && a.cols == b.cols;
        case TypeClass::Array: return a.length == b.length && SameType(*a.element, *b.element);
        // Structs are the same only when they share one definition; equal fields in two
        // definitions do not match.
        case TypeClass::Struct: return a.structDef == b.structDef;
        case TypeClass::Object: return a.base == b.base && a.sampler == b.sampler;
        default: return true;
    }
}

const char* BaseName(BaseType base) {
    switch (base) {
        case BaseType::Void: return "void";
        case BaseType::Bool: return "bool";
        case BaseType::Int: return "int";
        case BaseType::Uint: return "uint";
        case BaseType::Half: return "half";
        case BaseType::Float: return "float";
        case BaseType::Double: return "double";
        case BaseType::Sampler: return "sampler";
        case BaseType::Texture: return "texture";
        case BaseType::String: return "string";
    }
    return "?";
}

std::string TypeName(const Type& type) {
    switch (type.cls) {
        case TypeClass::Void: return "void";
        case TypeClass::Scalar: return BaseName(type.base);
        case TypeClass::Vector: return std::string(BaseName(type.base)) + std::to_string(type.cols);
        case TypeClass::Matrix:
            return std::string(BaseName(type.base)) + std::to_string(type.rows) + "x" + std::to_string(type.cols);
        case TypeClass::Array: return TypeName(*type.element) + "[" + std::to_string(type.length) + "]";
        case TypeClass::Struct:
            return type.structDef->name.empty() ? std::string("struct <unnamed>") : "struct " + type.structDef->name;
        case TypeClass::Object:
            // Samplers with a known shape get their keyword; the rest fall back to the base name,
            // such as "sampler" or "texture".
            if (type.sampler == SamplerShape::Dim1) return "sampler1D";
            if (type.sampler == SamplerShape::Dim2) return "sampler2D";
            if (type.sampler == SamplerShape::Dim3) return "sampler3D";
            if (type.sampler == SamplerShape::Cube) return "samplerCUBE";
            return BaseName(type.base);
    }
    return "?";
}

}  // namespace hlsl

// Checked syntax tree to shader model 3 instructions over virtual registers. Every function call is
// inlined; loops whose trip count folds to a constant are unrolled, others become rep loops;
// expressions on literals fold at compile time.
#pragma once

#include <string>

#include "platform/hlsl/Ast.hpp"
#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Ir.hpp"

namespace hlsl {

struct GenerateInput {
    const Program* program = nullptr;
    std::string entryPoint;
    std::string profile;  // for messages: "vs_3_0"
    bool pixel = false;
    // Majority of uniform matrices declared without row_major, column_major or a pragma.
    Packing defaultPacking = Packing::ColumnMajor;
};

bool Generate(const GenerateInput& input, Diagnostics& diagnostics, ir::Shader& shader);

}  // namespace hlsl

// The shader test file format: plain text in sections. A line starting with '[' opens a section; lines
// starting with '%' are comments. Shader sections hold HLSL up to the next header; the other sections hold
// one directive a line.
//
//   [require]                       requirements, reset at each [require]
//   shader model >= 3.0
//   [pixel shader fail(sm<6)]       a shader, with qualifiers and their conditions
//   float4 main() : sv_target { ... }
//   [test]                          directives run in order, each optionally prefixed by todo(...),
//   uniform 0 float4 1 2 3 4        bug(...) or if(...)
//   draw quad
//   probe (0, 0) rgba (1, 2, 3, 4) 4
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shader_test {

struct Line {
    int number;  // 1-based, in the file
    std::string text;
};

// "fail(sm<6)": name "fail", argument "sm<6"; a bare "todo" has an empty argument.
struct Qualifier {
    std::string name;
    std::string argument;
    bool hasArgument = false;
};

struct Section {
    std::string kind;   // "require", "test", "pixel shader", "vertex shader", "rtv", "srv", "preproc", ...
    std::string index;  // of resources: "0" in [rtv 0]
    std::vector<Qualifier> qualifiers;
    int line = 0;
    std::vector<Line> body;  // shaders: every line, comments blanked; others: non-empty, non-comment lines
};

bool IsShaderKind(const std::string& kind);

// Sections in file order. Lines before the first header are ignored, as they can only be comments.
std::vector<Section> ParseSections(std::string_view text);

// The tokens of a directive: words and numbers, with '(', ')' and ',' as tokens of their own.
std::vector<std::string> Tokenize(std::string_view line);

}  // namespace shader_test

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

// An integer as directives write them: decimal, 0x hex or 0 octal, signed, or unsigned up to 64 bits
// ("0xffffffff" reads as 4294967295; "18446744073709551615" as the bits of -1). False unless the whole
// text is the number, and for numbers beyond 64 bits.
bool ParseInteger(const std::string& text, long long& value);

// One line of [input layout]: "[slot] format semantic [index]", the index either a word of its own or
// written into the semantic ("TEXCOORD1"). Formats are named as DXGI names them, with or without
// "DXGI_FORMAT_", in either case and with '_' or '-'; they and the semantic are kept lowered, the format
// with '-' ("r32g32-float").
struct InputElement {
    unsigned slot = 0;  // 0..15
    std::string format;
    std::string semantic;
    unsigned index = 0;  // 0..15
};

// False, with a reason, for a line that is not one (an unknown word after the index, such as
// "per-instance", is named).
bool ParseInputElement(const std::string& line, InputElement& element, std::string& problem);

}  // namespace shader_test

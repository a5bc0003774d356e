// Semantics of the entry point's interface: "TEXCOORD3" as a name and an index, the usage codes of
// vertex declarations, and which semantics each profile takes as input and as output.
#pragma once

#include <string>

namespace hlsl {

struct Semantic {
    std::string name;  // upper case, without the index; SV_ names as their shader model 3 ones
    int index = 0;
};

Semantic ParseSemantic(const std::string& text);

// A pixel shader reading SV_Position reads the pixel position: VPOS at shader model 3.
Semantic PixelInput(Semantic s, const std::string& text);

// The D3DDECLUSAGE value of a semantic name; -1 for names that are none.
int UsageOf(const std::string& name);

bool ValidSemantic(const Semantic& s, bool pixel, bool output);

}  // namespace hlsl

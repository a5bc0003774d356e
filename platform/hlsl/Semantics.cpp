// Parsing semantic names and the per-profile tables of input and output semantics.
#include "platform/hlsl/Semantics.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace hlsl {
namespace {

// Turns a semantic such as "texcoord3" into an upper case name and an index, then decides whether
// a shader stage may use it. ParseSemantic has to run first, since the later lookups compare upper
// case names without digits. For pixel inputs its result goes through PixelInput before
// ValidSemantic, which reads the usage table through UsageOf.
constexpr int kSemanticIndexLimit = 15;

}  // namespace

Semantic ParseSemantic(const std::string& text) {
    Semantic s;
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Walks back over the trailing digits: "TEXCOORD12" splits at 8 and gives index 12, while a
    // name without digits keeps index 0.
    std::size_t digits = upper.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(upper[digits - 1]))) --digits;
    s.name = upper.substr(0, digits);
    // Saturated, not wrapped: COLOR4294967297 must stay out of range rather than become COLOR1.
    for (std::size_t i = digits; i < upper.size(); ++i)
        s.index = std::min(s.index * 10 + (upper[i] - '0'), kSemanticIndexLimit + 1);
    if (s.name == "SV_TARGET")
        s.name = "COLOR";
    else if (s.name == "SV_POSITION")
        s.name = "POSITION";
    else if (s.name == "SV_DEPTH")
        s.name = "DEPTH";
    return s;
}

Semantic PixelInput(Semantic s, const std::string& text) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Tests the original text because ParseSemantic has already renamed SV_POSITION to POSITION. A
    // plain POSITION stays as it is, and ValidSemantic refuses it as a pixel input.
    if (upper.rfind("SV_POSITION", 0) == 0) s.name = "VPOS";
    return s;
}

int UsageOf(const std::string& name) {
    static const std::map<std::string, int> usages = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3},     {"PSIZE", 4},
        {"TEXCOORD", 5}, {"TANGENT", 6},     {"BINORMAL", 7},     {"TESSFACTOR", 8}, {"POSITIONT", 9},
        {"COLOR", 10},   {"FOG", 11},        {"DEPTH", 12},       {"SAMPLE", 13}};
    auto it = usages.find(name);
    return it == usages.end() ? -1 : it->second;
}

bool ValidSemantic(const Semantic& s, bool pixel, bool output) {
    const std::string& n = s.name;
    if (s.index > kSemanticIndexLimit) return false;  // the declaration token holds four bits of usage index
    if (pixel) {
        if (output) return (n == "COLOR" && s.index < 4) || (n == "DEPTH" && s.index == 0);
        // These two are not in the usage table, so they must be accepted before the lookup.
        if (n == "VPOS" || n == "VFACE") return true;
        return UsageOf(n) >= 0 && n != "POSITION" && n != "POSITIONT" && n != "PSIZE";
    }
    if (output) return UsageOf(n) >= 0 && n != "POSITIONT";
    return UsageOf(n) >= 0;
}

}  // namespace hlsl

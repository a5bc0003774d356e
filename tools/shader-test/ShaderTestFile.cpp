// Reading a shader test file into its sections.
#include "tools/shader-test/ShaderTestFile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace shader_test {
namespace {

// Turns the text of a shader test into sections, then offers parsers for the directive lines
// inside them. ParseSections walks the text line by line: a header line goes through ParseHeader,
// which picks the kind from the two tables here and splits off qualifiers or an index, and other
// lines join the body of the latest section. Tokenize, ParseInteger and ParseInputElement work on
// one line or word at a time, after sectioning. Nothing is shared between calls but the constant
// tables, and sections own copies of their text.
constexpr std::array<std::string_view, 7> kShaderKinds = {
    "pixel shader", "vertex shader", "compute shader", "hull shader", "domain shader", "geometry shader", "effect"};
// Longest first, so that "input layout" is not read as a resource named "input".
constexpr std::array<std::string_view, 10> kOtherKinds = {"input layout", "require", "preproc", "sampler", "test",
                                                          "srv",          "uav",     "rtv",     "dsv",     "vb"};

// Returns a view into the caller's text, so that text must outlive the result. The cast to
// unsigned char matters because isspace is undefined for negative char values, as non-ASCII bytes
// can be.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

// The word must end at the end of the text, a space or '(': "rtv 0" starts with "rtv", "rtv0" does
// not. substr clamps, so a text shorter than the word simply compares unequal.
bool StartsWithWord(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word &&
           (text.size() == word.size() || std::isspace(static_cast<unsigned char>(text[word.size()])) ||
            text[word.size()] == '(');
}

// "fail(sm<4 | sm>=6) todo(sm<4) notimpl" into its qualifiers.
std::vector<Qualifier> ParseQualifiers(std::string_view text) {
    std::vector<Qualifier> qualifiers;
    std::size_t at = 0;
    while (at < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        // Every pass consumes a name character or a '(', so the loop ends. The parenthesis has to
        // touch its name: "fail (x)" gives "fail" without an argument, then a nameless qualifier
        // with argument "x".
        Qualifier qualifier;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '(') {
            qualifier.name += text[at++];
        }
        if (at < text.size() && text[at] == '(') {
            // Starts on the opening parenthesis, so depth is 1 after the first step and nested
            // pairs stay inside the argument: "if((a) | b)" yields "(a) | b". Without a closing
            // one, the argument runs to the end of the text.
            int depth = 0;
            std::size_t start = at + 1;
            for (; at < text.size(); ++at) {
                if (text[at] == '(') {
                    ++depth;
                } else if (text[at] == ')' && --depth == 0) {
                    break;
                }
            }
            qualifier.argument = std::string(Trim(text.substr(start, at - start)));
            qualifier.hasArgument = true;
            ++at;
        }
        qualifiers.push_back(std::move(qualifier));
    }
    return qualifiers;
}

Section ParseHeader(std::string_view inside, int line) {
    Section section;
    section.line = line;
    inside = Trim(inside);
    for (std::string_view kind : kShaderKinds) {
        if (StartsWithWord(inside, kind)) {
            section.kind = kind;
            section.qualifiers = ParseQualifiers(inside.substr(kind.size()));
            return section;
        }
    }
    for (std::string_view kind : kOtherKinds) {
        if (StartsWithWord(inside, kind)) {
            section.kind = kind;
            const std::string_view rest = Trim(inside.substr(kind.size()));
            if (kind == "preproc") {
                section.qualifiers = ParseQualifiers(rest);
            } else {
                // "rtv 0" leaves "0" here, and a bare "test" leaves an empty index.
                section.index = rest;
            }
            return section;
        }
    }
    section.kind = inside;  // unknown: the runner reports it, unless it is a line of a shader
    return section;
}

}  // namespace

bool IsShaderKind(const std::string& kind) {
    for (std::string_view shaderKind : kShaderKinds) {
        if (kind == shaderKind) {
            return true;
        }
    }
    return false;
}

std::vector<Section> ParseSections(std::string_view text) {
    std::vector<Section> sections;
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view raw = text.substr(at, end - at);
        // Steps over the newline. A final newline therefore adds no empty last line, and a last
        // line without one sets at past the size, which ends the loop.
        at = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        const std::string_view trimmed = Trim(raw);
        // Tests the raw line, not the trimmed one, so an indented '[' never opens a section.
        if (!raw.empty() && raw.front() == '[') {
            const std::size_t close = raw.find(']');
            Section header = ParseHeader(raw.substr(1, close == std::string_view::npos ? raw.npos : close - 1), number);
            // "[unroll]" or "[numthreads(1, 1, 1)]" at the start of a line is HLSL, not a header.
            const bool known = IsShaderKind(header.kind) ||
                               std::find(kOtherKinds.begin(), kOtherKinds.end(), header.kind) != kOtherKinds.end();
            // An unknown bracketed line is kept as a header unless the current section is a
            // shader, where it falls through and becomes a body line.
            if (known || sections.empty() || !IsShaderKind(sections.back().kind)) {
                sections.push_back(std::move(header));
                continue;
            }
        }
        if (sections.empty()) {
            continue;
        }
        Section& section = sections.back();
        const bool comment = !trimmed.empty() && trimmed.front() == '%';
        if (IsShaderKind(section.kind) || section.kind == "preproc") {
            // Comments become empty lines instead of being dropped, so body entry i of a shader
            // stays i + 1 lines below its header.
            section.body.push_back({number, comment ? std::string() : std::string(raw)});
        } else if (!comment && !trimmed.empty()) {
            section.body.push_back({number, std::string(trimmed)});
        }
    }
    return sections;
}

// Spaces separate and vanish, while punctuation survives: "probe (0, 0)" becomes "probe", "(",
// "0", ",", "0", ")".
std::vector<std::string> Tokenize(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is gathered.
            current.clear();
        }
    };
    for (char c : line) {
        if (c == '(' || c == ')' || c == ',') {
            flush();
            tokens.emplace_back(1, c);
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return tokens;
}

bool ParseInteger(const std::string& text, long long& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8. value is written even
    // when the function then returns false.
    value = std::strtoll(start, &end, 0);
    if (end == start || *end != '\0') {
        return false;
    }
    if (errno == ERANGE) {
        // Past a signed 64-bit value: an unsigned one ("18446744073709551615", "0x8000000000000000")
        // keeps its bits; beyond 64 bits, or a negative one past the range, is no number.
        errno = 0;
        const unsigned long long unsignedValue = std::strtoull(start, &end, 0);
        // strtoull accepts a minus sign and wraps the result, so "-9223372036854775809" would
        // otherwise come back as a positive number.
        if (errno == ERANGE || text.find('-') != std::string::npos) {
            return false;
        }
        value = static_cast<long long>(unsignedValue);
    }
    return true;
}

bool ParseInputElement(const std::string& line, InputElement& element, std::string& problem) {
    const std::string unreadable = "cannot read the input layout line '" + line + "'";
    std::vector<std::string> words;
    for (const std::string& token : Tokenize(line)) {
        if (token != "," && token != "(" && token != ")") {
            words.push_back(token);
        }
    }
    std::size_t at = 0;
    long long number = 0;
    // A leading number is the slot, as in "1 R32G32_FLOAT TEXCOORD1". Without one, element.slot
    // keeps the caller's value, 0 in a fresh InputElement.
    if (at < words.size() && ParseInteger(words[at], number)) {
        if (number < 0 || number > 15) {
            problem = unreadable;
            return false;
        }
        element.slot = static_cast<unsigned>(number);
        ++at;
    }
    if (at + 2 > words.size()) {
        problem = unreadable;
        return false;
    }
    std::string format = Lowered(words[at]);
    // The prefix is matched with underscores, so it has to go before they turn into '-'.
    if (format.rfind("dxgi_format_", 0) == 0) {
        format.erase(0, 12);
    }
    std::replace(format.begin(), format.end(), '_', '-');
    std::string semantic = Lowered(words[at + 1]);
    at += 2;
    long long index = 0;
    // With a separate index word, digits in the semantic stay: "TEXCOORD1 2" is semantic
    // "texcoord1", index 2.
    if (at < words.size()) {
        if (!ParseInteger(words[at], index)) {
            problem = "needs vertex elements with '" + words[at] + "' (" + line + ")";
            return false;
        }
        ++at;
    } else {
        std::size_t digits = semantic.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) {
            --digits;
        }
        if (digits < semantic.size()) {
            // Base 10 keeps "TEXCOORD08" from being read as octal. A digit run too long for the
            // type saturates and is then refused by the 0..15 check below.
            index = std::strtoll(semantic.c_str() + digits, nullptr, 10);
            semantic.erase(digits);
        }
    }
    if (at < words.size()) {
        problem = "needs vertex elements with '" + words[at] + "' (" + line + ")";
        return false;
    }
    if (index < 0 || index > 15) {
        problem = unreadable;
        return false;
    }
    // Format, semantic and index are stored after the last check, so a refused line leaves these
    // three untouched; slot may already have changed.
    element.format = std::move(format);
    element.semantic = std::move(semantic);
    element.index = static_cast<unsigned>(index);
    return true;
}

}  // namespace shader_test

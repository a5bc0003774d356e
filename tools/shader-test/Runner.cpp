// Running one shader test file: compile, set uniforms, draw, probe, and report.
#include "tools/shader-test/Runner.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Preprocessor.hpp"
#include "tools/shader-test/Conditions.hpp"
#include "tools/shader-test/Probe.hpp"
#include "tools/shader-test/ShaderTestFile.hpp"

namespace shader_test {
namespace {

std::string At(int line) { return "line " + std::to_string(line) + ": "; }

// Keeps a multi-line compiler message to one line of the report. Text without a newline, the empty
// string included, comes back whole.
std::string FirstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// True only when the whole token is one number: "1.5" is taken, while "1.5x" and the empty string
// are not, because strtod must consume at least one character and stop at the terminating zero. On
// false, `value` keeps what the caller put in it, which callers rely on for their defaults.
bool ParseFloat(const std::string& text, float& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(start, &end);  // overflows to infinity, as "1e99" means
    if (end == start || *end != '\0') {
        return false;
    }
    value = static_cast<float>(parsed);
    return true;
}

// The uniform data of a file: bytes from c0.x on. Bytes no directive wrote hold 0x7f, as the format says.
class Uniforms {
public:
    // The offset is in bytes. Writing past the end grows the data first, and the gap gets the
    // filler: 4 bytes written at offset 16 of empty data leave 20 bytes, of which the first 16 are
    // 0x7F. Writing over earlier bytes replaces just those and keeps the rest.
    void Write(std::size_t offset, const void* bytes, std::size_t size) {
        if (bytes_.size() < offset + size) {
            bytes_.resize(offset + size, 0x7F);
        }
        std::memcpy(bytes_.data() + offset, bytes, size);
    }

    // The data as whole four-float registers. The size is rounded up to a multiple of 16: 20 bytes
    // give (20 + 15) / 16 * 16 = 32, that is 8 floats, the last 12 bytes being filler. The padding
    // goes into a copy, so that a later Write still starts from what was really written.
    std::vector<float> Registers() const {
        std::vector<unsigned char> padded = bytes_;
        padded.resize((padded.size() + 15) / 16 * 16, 0x7F);
        std::vector<float> floats(padded.size() / 4);
        // With no uniforms at all both vectors are empty and their data() may be null, which
        // memcpy must not be given even for a size of zero.
        if (!padded.empty()) {
            std::memcpy(floats.data(), padded.data(), padded.size());
        }
        return floats;
    }

private:
    std::vector<unsigned char> bytes_;
};

// An element of [input layout] as Direct3D 9 declares it.
struct LayoutElement {
    UINT slot = 0;
    D3DDECLTYPE type = D3DDECLTYPE_UNUSED;
    BYTE usage = 0;
    BYTE usageIndex = 0;
    // In bytes. DrawVertices adds these up to get the offsets within a vertex and the stride of
    // each slot.
    UINT size = 0;
    bool floats = false;  // its words hold floats; otherwise integers, packed as the format packs them
};

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for bytes above 0x7F.
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

// The Direct3D 9 type of a vertex format ("r32g32-float", as InputElement names them).
bool VertexType(const std::string& name, LayoutElement& element) {
    struct Format {
        const char* name;
        D3DDECLTYPE type;
        UINT size;
        bool floats;
    };
    // The last column says how the words of a [vb n] section are read, not what the shader sees.
    // The 16-bit float formats are therefore false: two halves share one 32-bit word, so the file
    // has to give that word as an integer pattern.
    static const Format kFormats[] = {
        {"r32-float", D3DDECLTYPE_FLOAT1, 4, true},
        {"r32g32-float", D3DDECLTYPE_FLOAT2, 8, true},
        {"r32g32b32-float", D3DDECLTYPE_FLOAT3, 12, true},
        {"r32g32b32a32-float", D3DDECLTYPE_FLOAT4, 16, true},
        {"r8g8b8a8-unorm", D3DDECLTYPE_UBYTE4N, 4, false},
        {"r8g8b8a8-uint", D3DDECLTYPE_UBYTE4, 4, false},
        {"b8g8r8a8-unorm", D3DDECLTYPE_D3DCOLOR, 4, false},
        {"r16g16-sint", D3DDECLTYPE_SHORT2, 4, false},
        {"r16g16-snorm", D3DDECLTYPE_SHORT2N, 4, false},
        {"r16g16-unorm", D3DDECLTYPE_USHORT2N, 4, false},
        {"r16g16-float", D3DDECLTYPE_FLOAT16_2, 4, false},
        {"r16g16b16a16-sint", D3DDECLTYPE_SHORT4, 8, false},
        {"r16g16b16a16-snorm", D3DDECLTYPE_SHORT4N, 8, false},
        {"r16g16b16a16-unorm", D3DDECLTYPE_USHORT4N, 8, false},
        {"r16g16b16a16-float", D3DDECLTYPE_FLOAT16_4, 8, false},
    };
    // An exact comparison, case included. `element` is changed only when a name matches.
    for (const Format& format : kFormats) {
        if (name == format.name) {
            element.type = format.type;
            element.size = format.size;
            element.floats = format.floats;
            return true;
        }
    }
    return false;
}

bool VertexUsage(const std::string& name, BYTE& usage) {
    struct Usage {
        const char* name;
        D3DDECLUSAGE usage;
    };
    // Two names may lead to one usage, as position and sv_position do. The comparison is exact,
    // and the index of the semantic is not part of the name: Declare takes it from the parsed
    // element.
    static const Usage kUsages[] = {
        {"position", D3DDECLUSAGE_POSITION},
        {"sv_position", D3DDECLUSAGE_POSITION},
        {"blendweight", D3DDECLUSAGE_BLENDWEIGHT},
        {"blendindices", D3DDECLUSAGE_BLENDINDICES},
        {"normal", D3DDECLUSAGE_NORMAL},
        {"psize", D3DDECLUSAGE_PSIZE},
        {"texcoord", D3DDECLUSAGE_TEXCOORD},
        {"tangent", D3DDECLUSAGE_TANGENT},
        {"binormal", D3DDECLUSAGE_BINORMAL},
        {"tessfactor", D3DDECLUSAGE_TESSFACTOR},
        {"positiont", D3DDECLUSAGE_POSITIONT},
        {"color", D3DDECLUSAGE_COLOR},
        {"fog", D3DDECLUSAGE_FOG},
        {"depth", D3DDECLUSAGE_DEPTH},
        {"sample", D3DDECLUSAGE_SAMPLE},
    };
    for (const Usage& known : kUsages) {
        if (name == known.name) {
            usage = static_cast<BYTE>(known.usage);
            return true;
        }
    }
    return false;
}

// An element read from [input layout] as Direct3D 9 declares it; false and a reason when it has no
// such element.
bool Declare(const InputElement& input, LayoutElement& element, std::string& problem) {
    element.slot = input.slot;
    element.usageIndex = static_cast<BYTE>(input.index);
    // The format is looked up before the semantic, so an element with both unknown is reported for
    // its format. `problem` is written only on failure.
    if (!VertexType(input.format, element)) {
        problem = "needs vertex elements of format '" + input.format + "', which Direct3D 9 has no type for";
        return false;
    }
    if (!VertexUsage(input.semantic, element.usage)) {
        problem = "needs the vertex semantic '" + input.semantic + "', which Direct3D 9 has no usage for";
        return false;
    }
    return true;
}

// Eight hex digits without the "0x", which callers put in their own message. The cast to unsigned
// prints failure codes, whose top bit is set, as their bit pattern: E_FAIL comes out as 80004005.
std::string Hex(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(result));
    return code;
}

// What the latest [require] section asked for. The defaults ask for nothing, so a file without
// such a section runs in full. Shader, Preproc and Test read it, each for the sections that follow
// the [require].
struct Requirements {
    bool modelHolds = true;
    // Set when modelHolds is false, and then used as the reason for skipping.
    std::string modelReason;
    std::string missingCapability;  // empty: none missing
    // D3DXSHADER_ flags from the "options:" lines, handed to every compile that follows.
    DWORD flags = 0;
};

// One file's run: the state that directives and sections change, and the outcome.
class FileRun {
public:
    explicit FileRun(Device& device) : device_(device) {}
    // The run owns one reference to each shader it keeps, and gives both back here whichever way
    // the run ended.
    ~FileRun() {
        ReleaseShader(vertexShader_);
        ReleaseShader(pixelShader_);
    }

    FileResult Run(std::string_view text);

private:
    // How the latest shader section ended, which decides what a following [test] does: Usable and
    // None let it run, ExpectedFailure and Broken drop it silently because the shader section has
    // already been accounted for, and NotRun skips it with lastShaderReason_.
    enum class LastShader { None, Usable, ExpectedFailure, Broken, NotRun };

    void Require(const Section& section);
    void Shader(const Section& section);
    void Preproc(const Section& section);
    void Resource(const Section& section);
    void Target(const Section& section);
    void Texture(const Section& section);
    void Sampler(const Section& section);
    void Test(const Section& section);
    // False when the rest of the block cannot run; `skip` then says why.
    bool Directive(const Line& line, std::string& skip);
    // The handlers from here on share one convention. They return true when the block may go on,
    // and that includes a failure they have recorded themselves, so one wrong probe does not hide
    // the results of the next. They return false, with `skip` filled in, when the lines after this
    // one would have no meaning.
    bool Uniform(const Line& line, const std::vector<std::string>& tokens, std::string& skip);
    bool Probe(const Line& line, const std::vector<std::string>& tokens, std::string& skip);
    bool Alpha(const Line& line, const std::vector<std::string>& tokens, std::string& skip);
    bool ClearTarget(const Line& line, const std::vector<std::string>& tokens, std::string& skip);
    bool DrawQuad(const Line& line, std::string& skip);
    bool DrawVertices(const Line& line, const std::vector<std::string>& tokens, std::string& skip);

    // Recording a failure stops nothing by itself. The caller decides whether to go on, and Run
    // turns the collected list into a status at the end.
    void Fail(int line, const std::string& what) { result_.failures.push_back(At(line) + what); }
    void Skip(int line, const std::string& why) { result_.skipped.push_back(At(line) + why); }
    // The pointer is cleared after the release, so that calling this again, as the destructor does
    // after a replacement, cannot release the same reference twice.
    template <typename T>
    static void ReleaseShader(T*& shader) {
        if (shader != nullptr) {
            shader->Release();
            shader = nullptr;
        }
    }

    Device& device_;
    FileResult result_;
    Requirements requirements_;
    LastShader lastShader_ = LastShader::None;
    // Goes with LastShader::NotRun.
    std::string lastShaderReason_;
    // Once set it stays set for the rest of the file: every later [test] that gets as far as
    // checking it is skipped, since its results would depend on a resource that is not there.
    std::string unsupportedResource_;                 // a resource this runner cannot give the shaders
    IDirect3DVertexShader9* vertexShader_ = nullptr;  // null: the default one
    IDirect3DPixelShader9* pixelShader_ = nullptr;
    // Carries over from one [test] to the next, so a block sees the uniforms earlier blocks wrote
    // unless it overwrites them.
    Uniforms uniforms_;
    // Kept as text because the layout, which says whether a word is a float or an integer, may
    // come after the buffer in the file. DrawVertices converts them.
    std::map<UINT, std::vector<std::string>> vertexData_;  // the words of each [vb n]
    std::vector<LayoutElement> layout_;
    // Tells a file with no [input layout] from one whose layout could not be declared, so that
    // each gets its own reason when it draws vertices.
    bool hasLayout_ = false;
    int targetChannels_ = 4;     // of the format [rtv 0] asked for
    std::string layoutProblem_;  // why the layout cannot be declared; empty when it can
};

// Sections run strictly in file order, and each changes the state the later ones see. A [require],
// a shader or a resource therefore has effect only on what stands below it.
FileResult FileRun::Run(std::string_view text) {
    // The Device is shared by all the files of a program run, so this has to come before the first
    // section touches it.
    device_.StartFile();
    for (const Section& section : ParseSections(text)) {
        if (section.kind == "require") {
            Require(section);
        } else if (IsShaderKind(section.kind)) {
            Shader(section);
        } else if (section.kind == "test") {
            Test(section);
        } else if (section.kind == "preproc") {
            Preproc(section);
        } else {
            Resource(section);
        }
    }
    // One failure outweighs any number of passed checks. Without failures a single check is enough
    // to pass: three good probes and one skipped block make a Passed file that still lists the
    // skip. A file in which nothing was checked counts as Skipped, even if it has no test blocks.
    if (!result_.failures.empty()) {
        result_.status = Status::Failed;
    } else if (result_.checks > 0) {
        result_.status = Status::Passed;
    } else {
        result_.status = Status::Skipped;
    }
    return result_;
}

void FileRun::Require(const Section& section) {
    // Each [require] starts afresh and replaces the one before, rather than adding to it.
    requirements_ = Requirements{};
    // The two bounds start out wide open, so a section without a "shader model" line accepts
    // whatever model the runner has.
    double atLeast = 0.0;
    double below = std::numeric_limits<double>::infinity();
    for (const Line& line : section.body) {
        const std::vector<std::string> tokens = Tokenize(line.text);
        if (tokens.size() >= 4 && tokens[0] == "shader" && tokens[1] == "model") {
            const double model = std::strtod(tokens[3].c_str(), nullptr);
            if (tokens[2] == ">=") {
                // Several lines of one kind keep the strictest: ">= 2.0" followed by ">= 3.0"
                // leaves 3.0. The "<" branch does the same with the smaller number.
                atLeast = std::max(atLeast, model);
            } else if (tokens[2] == "<") {
                below = std::min(below, model);
            }
        } else if (!tokens.empty() && tokens[0] == "options:") {
            // Options not named here are passed over without a skip.
            for (std::size_t i = 1; i < tokens.size(); ++i) {
                if (tokens[i] == "row-major") {
                    requirements_.flags |= D3DXSHADER_PACKMATRIX_ROWMAJOR;
                } else if (tokens[i] == "column-major") {
                    requirements_.flags |= D3DXSHADER_PACKMATRIX_COLUMNMAJOR;
                } else if (tokens[i] == "backcompat") {
                    requirements_.flags |= D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY;
                }
            }
        } else if (requirements_.missingCapability.empty()) {
            // Any line not understood above is taken for a capability that is missing. Only the
            // first one is kept, as one reason is enough to skip, and the whole line serves as the
            // text of that reason.
            requirements_.missingCapability = line.text;  // float64, int64, wave-ops, format ... uav-load, ...
        }
    }
    // The lower bound is included and the upper one is not: ">= 2.0" with "< 4.0" accepts 2.0 up
    // to, but not including, 4.0.
    if (!(kShaderModel >= atLeast && kShaderModel < below)) {
        requirements_.modelHolds = false;
        requirements_.modelReason =
            kShaderModel < atLeast ? "needs a shader model above 3" : "needs a shader model below 3";
    }
}

void FileRun::Shader(const Section& section) {
    const bool pixel = section.kind == "pixel shader";
    const bool vertex = section.kind == "vertex shader";
    // The compiler is not called for a model out of range. Nothing is recorded here either: the
    // [test] blocks that follow report the reason on their own lines.
    if (!requirements_.modelHolds) {
        lastShader_ = LastShader::NotRun;
        lastShaderReason_ = requirements_.modelReason;
        return;
    }
    // The other shader kinds and effects have no place in this pipeline of one vertex and one
    // pixel shader. They are handled as a model out of range is, with the reason left to the
    // tests.
    if (!pixel && !vertex) {
        lastShader_ = LastShader::NotRun;
        lastShaderReason_ = section.kind == "effect" ? "needs an effect" : "needs a " + section.kind;
        return;
    }
    std::string source;
    // One newline for each body line keeps the line numbers in the compiler's messages in step
    // with the section.
    for (const Line& line : section.body) {
        source += line.text;
        source += '\n';
    }
    bool mustFail = false;
    bool notImplemented = false;  // the files' authors expect implementations to refuse it for now
    for (const Qualifier& qualifier : section.qualifiers) {
        // A qualifier without an argument holds outright; with one, its condition decides. A
        // "fail" whose condition does not hold therefore leaves the shader to be compiled and used
        // as an ordinary one.
        const bool holds = !qualifier.hasArgument || ConditionHolds(qualifier.argument);
        if (qualifier.name == "fail") {
            mustFail = holds;
        } else if (qualifier.name == "notimpl") {
            notImplemented = holds;
        }
    }
    // Lines in messages count from the section's first line.
    CompiledShader compiled = device_.Compile(source, pixel, requirements_.flags);
    const std::string what = section.kind;
    // A shader that must fail has three outcomes. Compiling is a failure, failing without a
    // message is a failure too, as the author of a shader would have nothing to go by, and failing
    // with a message counts as a passed check. This comes before the "notimpl" and capability
    // cases, so neither can turn the expected refusal into a skip.
    if (mustFail) {
        if (compiled.compiled) {
            Fail(section.line, what + " compiled, but must fail to");
        } else if (compiled.messages.empty()) {
            Fail(section.line, what + " failed to compile without a message");
        } else {
            ++result_.checks;
        }
        // A shader that compiled against expectation may have been created as well. It is not
        // stored anywhere, so its reference is given back here.
        if (compiled.shader != nullptr) {
            compiled.shader->Release();
        }
        lastShader_ = LastShader::ExpectedFailure;
        return;
    }
    if (!compiled.compiled) {
        if (notImplemented) {
            // Refusing it is allowed; had it compiled, its tests would run as any others.
            lastShader_ = LastShader::NotRun;
            lastShaderReason_ = "marked not implemented, and refused: " + FirstLine(compiled.messages);
            Skip(section.line, lastShaderReason_);
            return;
        }
        // Compiling is tried even with a capability missing; only a refusal is excused by it. If
        // the shader does compile, Test still skips its blocks for the same capability.
        if (!requirements_.missingCapability.empty()) {
            // Written for what this configuration lacks: not a fault of the compiler's.
            lastShader_ = LastShader::NotRun;
            lastShaderReason_ = "needs '" + requirements_.missingCapability + "'";
            Skip(section.line, lastShaderReason_);
            return;
        }
        Fail(section.line, what + " does not compile: " + FirstLine(compiled.messages));
        lastShader_ = LastShader::Broken;
        return;
    }
    // The compiler produced code but CreateVertexShader or CreatePixelShader style creation gave
    // no object; `created` holds the result code to report.
    if (compiled.shader == nullptr) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(compiled.created));
        Fail(section.line, what + " compiled, but the device refused it with 0x" + code);
        lastShader_ = LastShader::Broken;
        return;
    }
    // The new shader replaces the one of its own stage, and the other stage keeps what it had, so
    // a file can change its pixel shader and go on with the same vertex shader. The old reference
    // has to go first, because the assignment overwrites the only pointer to it.
    if (pixel) {
        ReleaseShader(pixelShader_);
        pixelShader_ = static_cast<IDirect3DPixelShader9*>(compiled.shader);
    } else {
        ReleaseShader(vertexShader_);
        vertexShader_ = static_cast<IDirect3DVertexShader9*>(compiled.shader);
    }
    // Compiling successfully adds no check. Checks come from passing probes, from expected
    // refusals and from [preproc] sections, so a file that merely compiles shaders ends as
    // Skipped.
    lastShader_ = LastShader::Usable;
}

// Preprocessor-only input: it must come out with "pass" in it and no "fail", or, marked fail, be
// refused. D3DX has no preprocess-only call here, so the compiler's own preprocessor runs it.
void FileRun::Preproc(const Section& section) {
    // Only the shader model is asked about; a missing capability does not keep the preprocessor
    // from running.
    if (!requirements_.modelHolds) {
        Skip(section.line, requirements_.modelReason);
        return;
    }
    std::string source;
    for (const Line& line : section.body) {
        source += line.text;
        source += '\n';
    }
    bool mustFail = false;
    for (const Qualifier& qualifier : section.qualifiers) {
        if (qualifier.name == "fail") {
            mustFail = !qualifier.hasArgument || ConditionHolds(qualifier.argument);
        }
    }
    hlsl::Diagnostics diagnostics("memory");
    std::string text;
    // An exception becomes a failure of this section, so that the rest of the file and the files
    // after it still run.
    try {
        const hlsl::PreprocessInput input{source, {}, {}};
        // The tokens are joined with single spaces, which keeps neighbours apart: `pa` and `ss` as
        // two tokens do not read as "pass".
        for (const hlsl::Token& token : hlsl::Preprocess(input, diagnostics)) {
            text += token.text;
            text += ' ';
        }
    } catch (const std::exception& error) {
        Fail(section.line, std::string("the preprocessor failed inside: ") + error.what());
        return;
    }
    // For input that must be refused only the presence of an error counts; the text that came out
    // is not looked at.
    if (mustFail) {
        if (diagnostics.HasErrors()) {
            ++result_.checks;
        } else {
            Fail(section.line, "preprocessor input was taken, but must be refused");
        }
        return;
    }
    // Errors are checked before the text, because after an error the lack of "pass" would only be
    // a consequence. Both words are looked for as substrings, and the quoted text is cut to 80
    // characters to keep the report readable.
    if (diagnostics.HasErrors()) {
        Fail(section.line, "preprocessor input refused: " + FirstLine(diagnostics.Text()));
    } else if (text.find("pass") == std::string::npos) {
        Fail(section.line, "preprocessed text has no 'pass': " + text.substr(0, 80));
    } else if (text.find("fail") != std::string::npos) {
        Fail(section.line, "preprocessed text has 'fail': " + text.substr(0, 80));
    } else {
        ++result_.checks;
    }
}

// `size (2d, width, height)`, as [rtv n] and [srv n] give it: each side 1..4096.
bool ParseFlatSize(const std::vector<std::string>& tokens, long long& width, long long& height) {
    std::vector<long long> numbers;
    // Whatever is not an integer drops out: "size ( 2d , 640 , 480 )" leaves 640 and 480. The
    // check below then wants exactly two numbers, so a missing or extra dimension is refused.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        long long number = 0;
        if (ParseInteger(tokens[i], number)) {
            numbers.push_back(number);
        }
    }
    if (tokens.size() < 4 || tokens[2] != "2d" || numbers.size() != 2 || numbers[0] < 1 || numbers[1] < 1 ||
        numbers[0] > 4096 || numbers[1] > 4096) {
        return false;
    }
    // The results are stored only after every check, so a refused size leaves the caller's values
    // alone.
    width = numbers[0];
    height = numbers[1];
    return true;
}

// [rtv n]: format and size. The device has one render target; the others are only left out of the probes.
void FileRun::Target(const Section& section) {
    if (section.index != "0") {
        return;
    }
    // These are the values for whatever the section leaves out. The channel count is reset as
    // well, since an earlier [rtv 0] may have lowered it to 1 or 2.
    D3DFORMAT format = D3DFMT_A32B32G32R32F;
    targetChannels_ = 4;
    long long width = kTargetWidth;
    long long height = kTargetHeight;
    for (const Line& line : section.body) {
        const std::vector<std::string> tokens = Tokenize(line.text);
        if (tokens.size() >= 2 && tokens[0] == "format") {
            // Case and underscores are evened out first, so "R32G32_FLOAT" is looked up as
            // "r32g32-float".
            std::string name = Lowered(tokens[1]);
            std::replace(name.begin(), name.end(), '_', '-');
            if (name == "r32g32b32a32-float") {
                format = D3DFMT_A32B32G32R32F;
                targetChannels_ = 4;
            } else if (name == "r32-float" || name == "r32g32-float") {
                // Drawn to four floats, of which only the format's own are probed.
                format = D3DFMT_A32B32G32R32F;
                // Probe compares its channel count with this: on an r32-float target "r" is
                // probed, while "rg" and "rgba" are skipped.
                targetChannels_ = name == "r32-float" ? 1 : 2;
            } else if (name == "r8g8b8a8-unorm" || name == "b8g8r8a8-unorm") {
                // Both byte orders share one device format. The order of channels in memory makes
                // no difference to a probe, which names them as r, g, b and a.
                format = D3DFMT_A8R8G8B8;
            } else {
                // Leaving here means the device is not touched and keeps its previous target. The
                // tests below are skipped for the reason stored, so none of them draws to the
                // wrong one.
                unsupportedResource_ = "needs a render target of format '" + tokens[1] + "'";
                return;
            }
        } else if (tokens.size() >= 2 && tokens[0] == "size") {
            // size (2d, width, height)
            if (!ParseFlatSize(tokens, width, height)) {
                unsupportedResource_ = "needs a render target of size '" + line.text + "'";
                return;
            }
        } else {
            unsupportedResource_ = "needs a render target with '" + line.text + "'";
            return;
        }
    }
    // Done after the whole body is read, so that "format" and "size" may come in either order.
    const HRESULT made = device_.UseTarget(format, static_cast<UINT>(width), static_cast<UINT>(height));
    if (FAILED(made)) {
        Fail(section.line, "the device refused the render target with 0x" + Hex(made));
    }
}

// [srv n]: a 2D texture for sampler n. `size (2d, width, height)`, `levels n` and `format f` (float
// formats of one, two or four channels), then the texels: each one's channels, row by row, level after
// level.
void FileRun::Texture(const Section& section) {
    long long stage = 0;
    // Direct3D 9 pixel shaders have sixteen samplers, s0 to s15.
    if (!ParseInteger(section.index, stage) || stage < 0 || stage > 15) {
        unsupportedResource_ = "needs the texture [srv " + section.index + "]";
        return;
    }
    D3DFORMAT format = D3DFMT_A32B32G32R32F;
    // Without "size" and "levels" lines the texture is a single texel with one level.
    long long width = 1, height = 1, levels = 1;
    std::vector<float> texels;
    for (const Line& line : section.body) {
        const std::vector<std::string> tokens = Tokenize(line.text);
        if (tokens.empty()) {
            continue;
        }
        if (tokens[0] == "size") {
            if (!ParseFlatSize(tokens, width, height)) {
                unsupportedResource_ = "needs a texture of '" + line.text + "'";
                return;
            }
        } else if (tokens[0] == "levels") {
            // 13 is the length of a full chain for the largest side allowed: 4096 is 2 to the
            // 12th, and halving it down to 1 gives 12 + 1 levels.
            if (tokens.size() != 2 || !ParseInteger(tokens[1], levels) || levels < 1 || levels > 13) {
                unsupportedResource_ = "needs a texture of '" + line.text + "'";
                return;
            }
        } else if (tokens[0] == "format") {
            // A "format" line without exactly one word after it gets an empty name, which matches
            // none of the formats and so ends as unsupported.
            std::string name = tokens.size() == 2 ? Lowered(tokens[1]) : std::string();
            std::replace(name.begin(), name.end(), '_', '-');
            if (name == "r32g32b32a32-float") {
                format = D3DFMT_A32B32G32R32F;
            } else if (name == "r32g32-float") {
                format = D3DFMT_G32R32F;
            } else if (name == "r32-float") {
                format = D3DFMT_R32F;
            } else {
                unsupportedResource_ = "needs a texture of '" + line.text + "'";
                return;
            }
        } else {
            // Any line that does not start with a keyword holds texel values. They are appended
            // across lines, so where the lines break has no meaning, and their number is not
            // checked here against the size, format and levels.
            for (const std::string& token : tokens) {
                float value = 0.0f;
                if (token == ",") {
                    continue;
                }
                if (!ParseFloat(token, value)) {
                    unsupportedResource_ = "needs a texture with '" + line.text + "'";
                    return;
                }
                texels.push_back(value);
            }
        }
    }
    // As with the render target, the device is called once the body is complete, because the
    // texels may stand before or after the lines that describe them.
    const HRESULT made = device_.SetTexture(static_cast<UINT>(stage), format, static_cast<UINT>(width),
                                            static_cast<UINT>(height), static_cast<UINT>(levels), texels);
    if (FAILED(made)) {
        Fail(section.line, "the device refused the texture with 0x" + Hex(made));
    }
}

// [sampler n]: `filter min mag mip` and `address u v w` for sampler n.
void FileRun::Sampler(const Section& section) {
    long long stage = 0;
    if (!ParseInteger(section.index, stage) || stage < 0 || stage > 15) {
        unsupportedResource_ = "needs the sampler [sampler " + section.index + "]";
        return;
    }
    // The states for a section that leaves out a line: point sampling without mipmaps, and
    // wrapping on all three axes. The order in the arrays is that of the words in the file: min,
    // mag, mip and u, v, w.
    std::array<D3DTEXTUREFILTERTYPE, 3> filters{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE};
    std::array<D3DTEXTUREADDRESS, 3> addresses{D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP};
    for (const Line& line : section.body) {
        const std::vector<std::string> tokens = Tokenize(line.text);
        if (tokens.empty()) {
            continue;
        }
        if (tokens[0] == "filter" && tokens.size() == 4) {
            for (std::size_t i = 0; i < 3; ++i) {
                const std::string& word = tokens[i + 1];
                if (word == "point") {
                    filters[i] = D3DTEXF_POINT;
                } else if (word == "linear") {
                    filters[i] = D3DTEXF_LINEAR;
                } else if (word == "anisotropic" && i < 2) {
                    // Anisotropic filtering exists for minification and magnification, at indices
                    // 0 and 1. As the mip word, index 2, it falls through to the unsupported case.
                    filters[i] = D3DTEXF_ANISOTROPIC;
                } else {
                    unsupportedResource_ = "needs a sampler with '" + line.text + "'";
                    return;
                }
            }
        } else if (tokens[0] == "address" && tokens.size() == 4) {
            for (std::size_t i = 0; i < 3; ++i) {
                const std::string& word = tokens[i + 1];
                static const std::pair<const char*, D3DTEXTUREADDRESS> kModes[] = {
                    {"wrap", D3DTADDRESS_WRAP},
                    {"mirror", D3DTADDRESS_MIRROR},
                    {"clamp", D3DTADDRESS_CLAMP},
                    {"border", D3DTADDRESS_BORDER},
                    {"mirror_once", D3DTADDRESS_MIRRORONCE}};
                bool known = false;
                for (const auto& mode : kModes) {
                    if (word == mode.first) {
                        addresses[i] = mode.second;
                        known = true;
                    }
                }
                // One unknown word gives up the whole section before SetSampler, so the sampler is
                // not left with half of the states asked for.
                if (!known) {
                    unsupportedResource_ = "needs a sampler with '" + line.text + "'";
                    return;
                }
            }
        } else {
            unsupportedResource_ = "needs a sampler with '" + line.text + "'";
            return;
        }
    }
    const HRESULT set = device_.SetSampler(static_cast<UINT>(stage), filters, addresses);
    if (FAILED(set)) {
        Fail(section.line, "the device refused the sampler states with 0x" + Hex(set));
    }
}

void FileRun::Resource(const Section& section) {
    if (section.kind == "rtv") {
        Target(section);
    } else if (section.kind == "srv") {
        Texture(section);
    } else if (section.kind == "sampler") {
        Sampler(section);
    } else if (section.kind == "uav") {
        unsupportedResource_ = "needs unordered-access views";
    } else if (section.kind == "vb") {
        long long slot = 0;
        if (!ParseInteger(section.index, slot) || slot < 0 || slot > 15) {
            unsupportedResource_ = "needs the vertex buffer [vb " + section.index + "]";
            return;
        }
        // Indexing creates the slot at first use, and clearing it makes a repeated [vb n] replace
        // the earlier data instead of adding to it.
        std::vector<std::string>& words = vertexData_[static_cast<UINT>(slot)];
        words.clear();
        for (const Line& line : section.body) {
            for (const std::string& token : Tokenize(line.text)) {
                // Punctuation is only for the reader: "(1.0, 2.0)" and "1.0 2.0" store the same
                // two words.
                if (token != "," && token != "(" && token != ")") {
                    words.push_back(token);
                }
            }
        }
    } else if (section.kind == "input layout") {
        // Set even when an element below turns out to be bad, so that a draw reports
        // layoutProblem_ and not a missing layout.
        hasLayout_ = true;
        layout_.clear();
        layoutProblem_.clear();
        for (const Line& line : section.body) {
            InputElement input;
            LayoutElement element;
            // The first bad element ends the reading. Those before it stay in layout_, but
            // DrawVertices refuses to draw as long as layoutProblem_ is not empty, so a partial
            // layout is not used.
            if (!ParseInputElement(line.text, input, layoutProblem_) || !Declare(input, element, layoutProblem_)) {
                break;
            }
            layout_.push_back(element);
        }
    } else if (section.kind == "dsv") {
        unsupportedResource_ = "needs a depth-stencil view";
    } else {
        // A section of unknown meaning could change what the tests should see, so it leads to
        // skipped tests instead of doubtful results.
        unsupportedResource_ = "has a section this runner does not know: [" + section.kind + "]";
    }
}

// The reasons not to run are tried in a fixed order: the model, the capability, the outcome of the
// last shader, then the resources. The first that applies is the one reported. A skipped block
// ends here without affecting the blocks after it.
void FileRun::Test(const Section& section) {
    if (!requirements_.modelHolds) {
        Skip(section.line, requirements_.modelReason);
        return;
    }
    if (!requirements_.missingCapability.empty()) {
        Skip(section.line, "needs '" + requirements_.missingCapability + "'");
        return;
    }
    switch (lastShader_) {
        case LastShader::ExpectedFailure:
        case LastShader::Broken:  // already a failure of its own
            return;
        case LastShader::NotRun: Skip(section.line, lastShaderReason_); return;
        // A file may reach a test without any shader section. The block runs, and a draw in it is
        // skipped for want of a pixel shader.
        case LastShader::None:
        case LastShader::Usable: break;
    }
    if (!unsupportedResource_.empty()) {
        Skip(section.line, unsupportedResource_);
        return;
    }
    for (const Line& line : section.body) {
        std::string skip;
        // The first directive that cannot run ends this block, since later probes would look at a
        // picture that was not drawn. Checks and failures already recorded stay.
        if (!Directive(line, skip)) {
            Skip(line.number, skip);
            return;
        }
    }
}

bool FileRun::Directive(const Line& line, std::string& skip) {
    // A stray ';' at the end of a directive is written often enough to be forgiven.
    std::string_view text = line.text;
    // Blanks are trimmed along with the semicolons, so an ending such as "; ;" goes too.
    while (!text.empty() && (text.back() == ';' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::vector<std::string> tokens = Tokenize(text);
    // Prefixes: todo(...) and bug(...) mark what other implementations get wrong; if(...) decides.
    while (!tokens.empty() && (tokens[0] == "todo" || tokens[0] == "bug" || tokens[0] == "if")) {
        const bool condition = tokens[0] == "if";
        std::string argument;
        std::size_t consumed = 1;
        if (tokens.size() > 1 && tokens[1] == "(") {
            int depth = 0;
            for (consumed = 1; consumed < tokens.size(); ++consumed) {
                if (tokens[consumed] == "(") {
                    if (depth++ == 0) {
                        continue;
                    }
                } else if (tokens[consumed] == ")" && --depth == 0) {
                    ++consumed;
                    break;
                }
                argument += tokens[consumed] + " ";
            }
        }
        if (condition && !ConditionHolds(argument)) {
            return true;
        }
        tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(consumed));
    }
    // Nothing is left of a line that held only prefixes or semicolons, and tokens[0] below needs
    // at least one token.
    if (tokens.empty()) {
        return true;
    }
    const std::string& verb = tokens[0];
    if (verb == "uniform") {
        return Uniform(line, tokens, skip);
    }
    if (verb == "draw") {
        if (tokens.size() >= 2 && tokens[1] == "quad") {
            return DrawQuad(line, skip);
        }
        return DrawVertices(line, tokens, skip);
    }
    if (verb == "probe") {
        return Probe(line, tokens, skip);
    }
    if (verb == "alpha") {
        return Alpha(line, tokens, skip);
    }
    if (verb == "clear") {
        return ClearTarget(line, tokens, skip);
    }
    if (verb == "shade" && tokens.size() == 3 && tokens[1] == "mode") {
        // Gouraud is what the device always does; flat it does not do.
        if (tokens[2] == "gouraud") {
            return true;
        }
        if (tokens[2] == "flat") {
            skip = "shades flat, which the device does not";
            return false;
        }
    }
    // An unknown directive is a skip and not a failure: the limit is the runner's and says nothing
    // about the shader. Unknown shade modes end up here as well.
    skip = "'" + verb + "' is not run by this runner";
    return false;
}

bool FileRun::DrawQuad(const Line& line, std::string& skip) {
    // Only the pixel shader is required. The vertex shader may be null, which stands for the
    // default one.
    if (pixelShader_ == nullptr) {
        skip = "draws without a pixel shader";
        return false;
    }
    // The constants are set anew before each draw, so "uniform" lines between two draws of one
    // block affect the second.
    device_.SetConstants(uniforms_.Registers());
    const HRESULT drawn = device_.DrawQuad(vertexShader_, pixelShader_);
    if (FAILED(drawn)) {
        Fail(line.number, "draw quad failed with 0x" + Hex(drawn));
    }
    return true;
}

// draw triangle list|triangle strip <vertices> [instances], from [vb n] through [input layout].
bool FileRun::DrawVertices(const Line& line, const std::vector<std::string>& tokens, std::string& skip) {
    if (tokens.size() >= 3 && tokens[1] == "point" && tokens[2] == "list") {
        skip = "draws points, which the device does not rasterize";
        return false;
    }
    if (tokens.size() < 4 || tokens[1] != "triangle" || (tokens[2] != "list" && tokens[2] != "strip")) {
        skip = "draws '" + line.text + "'";
        return false;
    }
    long long vertices = 0;
    long long instances = 1;
    // A malformed count is a failure of the file, while things the device cannot draw are skips.
    // The limit of 1 << 24 vertices, together with the 64-bit product below, keeps the size
    // calculation from overflowing.
    if (!ParseInteger(tokens[3], vertices) || vertices < 0 || vertices > (1 << 24) ||
        (tokens.size() >= 5 && !ParseInteger(tokens[4], instances)) || tokens.size() > 5) {
        Fail(line.number, "cannot read '" + line.text + "'");
        return true;
    }
    if (instances != 1) {
        skip = "draws instances";
        return false;
    }
    if (pixelShader_ == nullptr) {
        skip = "draws without a pixel shader";
        return false;
    }
    // An [input layout] section with no elements and no problem is treated like a missing one.
    if (!hasLayout_ || (layout_.empty() && layoutProblem_.empty())) {
        skip = "draws from vertex buffers without an input layout";
        return false;
    }
    if (!layoutProblem_.empty()) {
        skip = layoutProblem_;
        return false;
    }
    // Elements follow one another in their slot; each slot's vertices are as long as its elements.
    std::map<UINT, UINT> strides;
    std::vector<D3DVERTEXELEMENT9> elements;
    for (const LayoutElement& element : layout_) {
        // A slot seen for the first time starts at stride 0, so the stride so far is also the
        // offset of the next element. With r32g32b32-float followed by b8g8r8a8-unorm in slot 0,
        // the offsets are 0 and 12 and the stride ends at 16.
        UINT& stride = strides[element.slot];
        // The elements go in the order of layout_, one for one. The word loop below depends on
        // that when it uses the index of a layout element to find its offset here.
        elements.push_back({static_cast<WORD>(element.slot), static_cast<WORD>(stride), static_cast<BYTE>(element.type),
                            D3DDECLMETHOD_DEFAULT, element.usage, element.usageIndex});
        stride += element.size;
    }
    std::vector<VertexStream> streams;
    // Only the slots the layout names become streams; a [vb n] for any other slot is ignored.
    for (const auto& [slot, stride] : strides) {
        VertexStream stream;
        stream.slot = slot;
        stream.stride = stride;
        const auto data = vertexData_.find(slot);
        const std::size_t words = data == vertexData_.end() ? 0 : data->second.size();
        // Every word of the file is 4 bytes. Three vertices of stride 16 need 48 bytes, that is 12
        // words. More data than needed is fine; less would have the draw read past the end of the
        // buffer, so it is a failure. A slot without a [vb n] counts as zero words.
        if (words * 4 < std::size_t(vertices) * stride) {
            Fail(line.number, "draws " + std::to_string(vertices) + " vertices of " + std::to_string(stride) +
                                  " bytes from slot " + std::to_string(slot) + ", which holds " +
                                  std::to_string(words * 4) + " bytes");
            return true;
        }
        // At least 4 bytes even when the slot holds no words, which gets this far with zero
        // vertices, so that the stream is not an empty buffer.
        stream.bytes.resize(std::max<std::size_t>(words * 4, 4), 0);
        for (std::size_t w = 0; w < words; ++w) {
            // The element holding this word says whether it is a float or an integer pattern.
            const UINT offset = static_cast<UINT>(w * 4 % stride);
            bool floats = true;
            for (const LayoutElement& element : layout_) {
                // The loop has no index of its own, so the position in layout_ is worked out from
                // the address of the element. This needs `element` to be a reference into layout_,
                // not a copy.
                const UINT start = elements[static_cast<std::size_t>(&element - layout_.data())].Offset;
                if (element.slot == slot && offset >= start && offset < start + element.size) {
                    floats = element.floats;
                }
            }
            const std::string& text = data->second[w];
            std::uint32_t word = 0;
            long long integer = 0;
            float value = 0.0f;
            if (floats && ParseFloat(text, value)) {
                std::memcpy(&word, &value, sizeof word);
            } else if (!floats && ParseInteger(text, integer)) {
                // Keeps the low 32 bits, so a negative number gives its two's complement pattern:
                // -1 becomes 0xFFFFFFFF.
                word = static_cast<std::uint32_t>(integer);
            } else {
                Fail(line.number, "cannot read the vertex data '" + text + "' of [vb " + std::to_string(slot) + "]");
                return true;
            }
            std::memcpy(stream.bytes.data() + w * 4, &word, sizeof word);
        }
        streams.push_back(std::move(stream));
    }
    device_.SetConstants(uniforms_.Registers());
    const HRESULT drawn =
        device_.DrawVertices(elements, streams, tokens[2] == "list" ? D3DPT_TRIANGLELIST : D3DPT_TRIANGLESTRIP,
                             static_cast<UINT>(vertices), vertexShader_, pixelShader_);
    if (FAILED(drawn)) {
        Fail(line.number, "'" + line.text + "' failed with 0x" + Hex(drawn));
    }
    return true;
}

bool FileRun::Uniform(const Line& line, const std::vector<std::string>& tokens, std::string& skip) {
    long long offset = 0;
    // The offset counts 32-bit components, not bytes or registers. The bound of 1 << 20 keeps a
    // mistyped offset from growing the uniform data beyond a few megabytes.
    if (tokens.size() < 3 || !ParseInteger(tokens[1], offset) || offset < 0 || offset > (1 << 20)) {
        Fail(line.number, "cannot read '" + line.text + "'");
        return true;
    }
    const std::string& type = tokens[2];
    // Offset 4 becomes byte 16, which is c1.x.
    std::size_t at = static_cast<std::size_t>(offset) * 4;
    for (std::size_t i = 3; i < tokens.size(); ++i) {
        const std::string& value = tokens[i];
        bool read = false;
        // Only the start of the type name is compared, so float, float4 and float4x4 are all read
        // alike. How much is written depends on the number of values on the line, not on the
        // dimensions in the type.
        if (type.rfind("float", 0) == 0 || type.rfind("half", 0) == 0) {
            float f = 0.0f;
            read = ParseFloat(value, f);
            // Written even if the value could not be read: zero then takes its place, and the
            // values after it still land at their own offsets. The failure is recorded at the end
            // of the loop body.
            uniforms_.Write(at, &f, sizeof f);
            at += sizeof f;
        } else if (type.rfind("double", 0) == 0) {
            const double d = std::strtod(value.c_str(), nullptr);
            read = true;
            uniforms_.Write(at, &d, sizeof d);
            // A double takes eight bytes, so each value moves on by two components.
            at += sizeof d;
        } else if (type.rfind("int64_t", 0) == 0 || type.rfind("uint64_t", 0) == 0) {
            // The 64-bit names have to be tested before the 32-bit ones, because "int64_t" also
            // starts with "int" and "uint64_t" with "uint".
            long long v = 0;
            read = ParseInteger(value, v);
            uniforms_.Write(at, &v, sizeof v);
            at += sizeof v;
        } else if (type.rfind("int", 0) == 0 || type.rfind("uint", 0) == 0 || type.rfind("bool", 0) == 0) {
            // The 32-bit pattern of the integer, as the data goes to the float registers unconverted.
            long long v = 0;
            read = ParseInteger(value, v);
            // The value 1 is stored as 0x00000001, not as the float 1.0, and -1 as 0xFFFFFFFF.
            const std::uint32_t word = static_cast<std::uint32_t>(v);
            uniforms_.Write(at, &word, sizeof word);
            at += sizeof word;
        } else {
            skip = "uniforms of type '" + type + "'";
            return false;
        }
        if (!read) {
            Fail(line.number, "cannot read the value '" + value + "'");
        }
    }
    return true;
}

bool FileRun::Probe(const Line& line, const std::vector<std::string>& tokens, std::string& skip) {
    std::size_t at = 1;
    // Naming the target is optional: "probe all rgba ..." and "probe rtv 0 all rgba ..." mean the
    // same.
    if (at < tokens.size() && tokens[at] == "rtv") {
        if (at + 1 >= tokens.size() || tokens[at + 1] != "0") {
            // Probes change nothing: the block goes on without this one.
            Skip(line.number, "probes a render target other than the first; the device has one");
            return true;
        }
        at += 2;
    } else if (at < tokens.size() && (tokens[at] == "dsv" || tokens[at] == "uav")) {
        skip = "probes a " + tokens[at];
        return false;
    }
    // The area: "all", (x, y) or (left, top, right, bottom) with right and bottom exclusive.
    const long long width = device_.Width();
    const long long height = device_.Height();
    long long left = 0, top = 0, right = width, bottom = height;
    if (at < tokens.size() && tokens[at] == "all") {
        ++at;
    } else {
        // Two numbers are one pixel: (10, 20) gives left 10, top 20, right 11 and bottom 21. Four
        // are the rectangle as written.
        std::vector<long long> numbers;
        if (at >= tokens.size() || tokens[at] != "(") {
            Fail(line.number, "cannot read '" + line.text + "'");
            return true;
        }
        for (++at; at < tokens.size() && tokens[at] != ")"; ++at) {
            long long number = 0;
            if (tokens[at] != "," && ParseInteger(tokens[at], number)) {
                numbers.push_back(number);
            }
        }
        // Steps over the ")". If it was missing, `at` now lies beyond the last token, and the
        // check after the area catches that.
        ++at;
        if (numbers.size() == 2) {
            left = numbers[0];
            top = numbers[1];
            right = left + 1;
            bottom = top + 1;
        } else if (numbers.size() == 4) {
            left = numbers[0];
            top = numbers[1];
            right = numbers[2];
            bottom = numbers[3];
        } else {
            Fail(line.number, "cannot read the area of '" + line.text + "'");
            return true;
        }
    }
    if (at >= tokens.size()) {
        Fail(line.number, "cannot read '" + line.text + "'");
        return true;
    }
    const std::string kind = tokens[at++];
    int channels = 0;
    if (kind == "rgba") {
        channels = 4;
    } else if (kind == "rg") {
        channels = 2;
    } else if (kind == "r") {
        channels = 1;
    } else {
        skip = "probes '" + kind + "' values";
        return false;
    }
    // Checked before the expected values, as the channels beyond the format hold nothing the file
    // could expect. The block goes on, because a probe changes no state.
    if (channels > targetChannels_) {
        Skip(line.number, "probes channels the render target's format does not have");
        return true;
    }
    std::vector<float> expected;
    if (at < tokens.size() && tokens[at] == "(") {
        for (++at; at < tokens.size() && tokens[at] != ")"; ++at) {
            float value = 0.0f;
            if (tokens[at] != "," && ParseFloat(tokens[at], value)) {
                expected.push_back(value);
            }
        }
        ++at;
    }
    // A value that cannot be read was left out of the list above, so it shows up here as a wrong
    // count: "rgba (1, x, 0, 1)" has three values where four are needed.
    if (static_cast<int>(expected.size()) != channels) {
        Fail(line.number, "cannot read the values of '" + line.text + "'");
        return true;
    }
    // Without a tolerance the match must be exact, apart from what UlpDistance treats as equal.
    long long ulps = 0;
    if (at < tokens.size()) {
        float tolerance = 0.0f;
        // Nothing to do in this branch: ParseInteger has already stored the number. A fractional
        // tolerance is cut to whole units below, so 1.5 means 1.
        if (ParseInteger(tokens[at], ulps)) {
        } else if (ParseFloat(tokens[at], tolerance)) {
            ulps = static_cast<long long>(tolerance);
        } else {
            Fail(line.number, "cannot read the tolerance of '" + line.text + "'");
            return true;
        }
    }
    // This has to come before the pixels are indexed. It also rejects an empty or reversed
    // rectangle, which would otherwise compare no pixel and still count as a passed check.
    if (left < 0 || top < 0 || right > width || bottom > height || left >= right || top >= bottom) {
        Fail(line.number, "probes outside the target: '" + line.text + "'");
        return true;
    }

    const std::vector<float>& pixels = device_.Pixels();
    for (long long y = top; y < bottom; ++y) {
        for (long long x = left; x < right; ++x) {
            // Rows follow one another with four floats to a pixel, whatever the target's format.
            // In a target 640 wide, the pixel (2, 1) starts at (1 * 640 + 2) * 4 = 2568.
            const float* pixel = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            bool matches = true;
            for (int c = 0; c < channels; ++c) {
                matches = matches && WithinUlps(pixel[c], expected[c], static_cast<std::uint64_t>(ulps));
            }
            if (!matches) {
                char text[256];
                // Nine significant digits are enough to tell any two floats apart, so a difference
                // of one unit in the last place is visible. All four channels are shown, even when
                // fewer were probed.
                std::snprintf(text, sizeof text, "at (%lld, %lld) got (%.9g, %.9g, %.9g, %.9g)", x, y, pixel[0],
                              pixel[1], pixel[2], pixel[3]);
                Fail(line.number, "'" + line.text + "' " + text);
                // The first pixel that differs ends the probe, so a wholly wrong picture gives one
                // failure and not one for each pixel.
                return true;
            }
        }
    }
    // One check for the probe, however large its area.
    ++result_.checks;
    return true;
}

bool FileRun::Alpha(const Line& line, const std::vector<std::string>& tokens, std::string& skip) {
    // alpha test <function words> [reference]
    if (tokens.size() < 3 || tokens[1] != "test") {
        skip = "'" + line.text + "' is not run by this runner";
        return false;
    }
    struct Function {
        const char* words;
        D3DCMPFUNC function;
    };
    static const Function kFunctions[] = {
        {"never", D3DCMP_NEVER},
        {"less", D3DCMP_LESS},
        {"equal", D3DCMP_EQUAL},
        {"less equal", D3DCMP_LESSEQUAL},
        {"greater", D3DCMP_GREATER},
        {"not equal", D3DCMP_NOTEQUAL},
        {"greater equal", D3DCMP_GREATEREQUAL},
        {"always", D3DCMP_ALWAYS},
    };
    std::string words;
    float reference = 0.0f;
    // Numbers and words are sorted out wherever they stand: "greater equal 0.5" gives the phrase
    // "greater equal" and the reference 0.5. With no number the reference stays 0.
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        float number = 0.0f;
        if (ParseFloat(tokens[i], number)) {
            reference = number;
        } else {
            words += (words.empty() ? "" : " ") + tokens[i];
        }
    }
    for (const Function& function : kFunctions) {
        // The whole phrase has to match, so "less equal" is not mistaken for "less".
        if (words == function.words) {
            if (FAILED(device_.SetAlphaTest(true, function.function, reference))) {
                Fail(line.number, "the device refused '" + line.text + "'");
            }
            return true;
        }
    }
    skip = "'" + line.text + "' is not run by this runner";
    return false;
}

bool FileRun::ClearTarget(const Line& line, const std::vector<std::string>& tokens, std::string& skip) {
    // clear rtv 0 r g b a
    if (tokens.size() != 7 || tokens[1] != "rtv") {
        skip = "'" + line.text + "' is not run by this runner";
        return false;
    }
    if (tokens[2] != "0") {
        // The device has one target; what another would hold is never probed.
        Skip(line.number, "clears a render target other than the first; the device has one");
        return true;
    }
    std::array<float, 4> rgba{};
    for (int c = 0; c < 4; ++c) {
        // All four channels are read before the device is called, so a line with a bad number
        // leaves the target as it was.
        if (!ParseFloat(tokens[3 + c], rgba[c])) {
            Fail(line.number, "cannot read '" + line.text + "'");
            return true;
        }
    }
    if (FAILED(device_.Clear(rgba))) {
        Fail(line.number, "the clear failed");
    }
    return true;
}

}  // namespace

// Each file gets a FileRun of its own, so uniforms, layouts, vertex data and shaders do not leak
// into the next file; only the Device is shared. The temporary lives until the end of the
// statement, and its destructor then releases the shaders, after the result has been copied out.
FileResult Runner::Run(std::string_view text) { return FileRun(device_).Run(text); }

}  // namespace shader_test

// The preprocessor through the whole compiler: a shader that compiles only when the directives
// did what they should, checked by its constant table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ConstantTableReader.hpp"
#include "platform/hlsl/Compiler.hpp"

namespace hlsl::test {
namespace {

// Compiles small ps_3_0 shaders and judges the preprocessor by what comes out: the constants the
// code reads, the exact text of the messages, and the paths asked of the include reader. The
// parameterized cases run through one test body, while the include tests serve files from a map or
// from a temporary directory. The limit and file tests feed input that would grow without end,
// overflow or block, and expect one particular error for each. Message positions are compared to
// the column, so editing a shader string usually means recounting the expected line and column.
struct PreprocessCase {
    const char* name;
    const char* source;
    const char* constant;  // the one constant the code must read
};

void PrintTo(const PreprocessCase& c, std::ostream* os) { *os << c.name; }
// gtest builds the test's name from this string, so each case name must be unique and hold only
// letters, digits and underscores.
std::string PreprocessName(const testing::TestParamInfo<PreprocessCase>& info) { return info.param.name; }

class Preprocessor : public testing::TestWithParam<PreprocessCase> {};

// ps_3_0 options whose includes are served from `files`, recording each path asked for in `asked`.
CompileOptions IncludesFrom(const std::map<std::string, std::string>& files, std::vector<std::string>& asked) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // The reader keeps references, not copies: both `files` and `asked` must outlive the returned
    // options and every compile that uses them, so a temporary map cannot be passed here.
    options.readInclude = [&files, &asked](const std::string& path, std::string& contents) {
        // Recorded before the lookup, so a path that is not in the map shows up in `asked` too.
        asked.push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return false;
        contents = it->second;
        return true;
    };
    return options;
}

TEST_P(Preprocessor, SelectsTheExpectedCode) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // Defined for every case, though only define_from_options_and_undef tests it.
    options.defines = {{"FROM_OPTIONS", "2"}};
    CompileResult r = CompileSource(GetParam().source, "pp.hlsl", options);
    ASSERT_TRUE(r.succeeded) << r.messages;
    ConstantTable t = ReadConstantTable(r.code);
    // A global the code does not read is left out of the table, so `yes` and `no` never both
    // appear: one entry shows that one branch or argument was taken. It is an ASSERT because the
    // next line indexes element 0.
    ASSERT_EQ(t.constants.size(), 1u);
    EXPECT_EQ(t.constants[0].name, GetParam().constant);
}

// Each source declares the constant it should read, and several add `no`, which a wrong expansion
// or branch would return instead. In conditionals_and_defined X is 3, so the first test holds and
// `#elif 1` must be passed over although it is true as well. The byte order mark stands in a
// literal of its own because a hex escape takes every hex digit that follows: joined to `float4`,
// the last escape would swallow the `f`.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Preprocessor,
    testing::Values(
        PreprocessCase{"object_like_macro", "float4 yes, no;\n#define PICK yes\nfloat4 main() : COLOR { return PICK; }",
                       "yes"},
        PreprocessCase{"function_like_macro_with_stringize_and_paste",
                       "float4 v_ab, no;\n#define JOIN(a, b) v_##a##b\nfloat4 main() : COLOR { return JOIN(a, b); }",
                       "v_ab"},
        PreprocessCase{
            "conditionals_and_defined",
            "float4 yes, no;\n#define X 3\n#if defined(X) && X > 2\n#define R yes\n#elif 1\n#define R no\n#endif\n"
            "#ifndef X\n#error unreachable\n#endif\nfloat4 main() : COLOR { return R; }",
            "yes"},
        PreprocessCase{"define_from_options_and_undef",
                       "float4 yes, no;\n#if FROM_OPTIONS == 2\n#define R yes\n#endif\n#undef R\n#ifdef R\n#error "
                       "still defined\n#endif\n"
                       "float4 main() : COLOR { return yes; }",
                       "yes"},
        PreprocessCase{"self_reference_stops", "float4 yes;\n#define yes yes\nfloat4 main() : COLOR { return yes; }",
                       "yes"},
        PreprocessCase{"byte_order_mark_and_crlf_line_ends",
                       "\xEF\xBB\xBF"
                       "float4 yes;\r\n#define R \\\r\n yes\r\nfloat4 main() : COLOR { return R; }\r\n",
                       "yes"},
        PreprocessCase{"call_over_lines_after_a_skipped_branch",
                       "float4 yes, no;\n#define PICK(a, b) a\n#if 0\nfloat4 main() : COLOR { return no; }\n#else\n"
                       "float4 main() : COLOR { return PICK(\n  yes,\n  no); }\n#endif\n",
                       "yes"},
        PreprocessCase{
            "line_directive_and_continuation",
            "float4 yes;\n#line 40 \"other.hlsl\"\n#define LONG \\\n yes\nfloat4 main() : COLOR { return LONG; }",
            "yes"}),
    PreprocessName);

// XSTR needs its second step: `#` takes its argument unexpanded, so STR(HEADER) would give
// "HEADER", while XSTR(HEADER) expands to STR(a.hlsli) first and then to "a.hlsli".
TEST(Include, NameIsExpandedFirst) {
    // A macro naming the file, as a string or stringized; the expansion must give "file" or <file>.
    std::map<std::string, std::string> files = {
        {"main.hlsl",
         "#define STR(x) #x\n#define XSTR(x) STR(x)\n#define HEADER a.hlsli\n#include XSTR(HEADER)\n"
         "#define SECOND \"b.hlsli\"\n#include SECOND\n#define THIRD <c.hlsli>\n#include THIRD\n"
         "float4 main() : COLOR { return A + B + C; }"},
        {"a.hlsli", "float4 A;"},
        {"b.hlsli", "float4 B;"},
        {"c.hlsli", "float4 C;"}};
    std::vector<std::string> asked;
    const CompileOptions options = IncludesFrom(files, asked);
    CompileResult r = CompileSource(files["main.hlsl"], "main.hlsl", options);
    ASSERT_TRUE(r.succeeded) << r.messages;
    // The main source is handed over as text and so is not asked for. The quoted and the
    // angle-bracket forms both reach the reader as the bare name, once each and in source order.
    EXPECT_EQ(asked, (std::vector<std::string>{"a.hlsli", "b.hlsli", "c.hlsli"}));

    // The macro expands to 3, which is neither form of file name. Column 2 in the message is the
    // word after the `#`.
    CompileResult bad = CompileSource("#define NOT_A_FILE 3\n#include NOT_A_FILE\n", "bad.hlsl", options);
    EXPECT_FALSE(bad.succeeded);
    EXPECT_EQ(bad.messages, "bad.hlsl(2,2): error X1501: invalid preprocessor directive 'include'\n");
}

// Each path is joined to the directory of the file that holds the directive: "inner.hlsli" inside
// shaders/common/values.hlsli becomes shaders/common/inner.hlsli, not shaders/inner.hlsli.
// FROM_INCLUDE also has to survive the return to the main file, where it expands to a variable
// declared two files down.
TEST(Include, ReadsRelativeToTheIncludingFile) {
    std::map<std::string, std::string> files = {
        {"shaders/main.hlsl", "#include \"common/values.hlsli\"\nfloat4 main() : COLOR { return FROM_INCLUDE; }"},
        {"shaders/common/values.hlsli", "#include \"inner.hlsli\"\n#define FROM_INCLUDE inner_value"},
        {"shaders/common/inner.hlsli", "#pragma once\nfloat4 inner_value;"}};
    std::vector<std::string> asked;
    const CompileOptions options = IncludesFrom(files, asked);
    // The second argument is more than a label for messages: its directory is where the first
    // include is looked up.
    CompileResult r = CompileSource(files["shaders/main.hlsl"], "shaders/main.hlsl", options);
    ASSERT_TRUE(r.succeeded) << r.messages;
    EXPECT_EQ(asked, (std::vector<std::string>{"shaders/common/values.hlsli", "shaders/common/inner.hlsli"}));
    EXPECT_EQ(ReadConstantTable(r.code).constants.at(0).name, "inner_value");
}

TEST(Include, DefaultReadsFilesNextToTheIncludingFile) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() /
                    ("hlsl-include-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(root / "lib");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a compile reads it. Opening truncates, which lets the later write replace b.hlsli
    // whole.
    auto write = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
    write(root / "main.hlsl", "#include \"lib/a.hlsli\"\nfloat4 main() : COLOR { return FROM_B; }");
    write(root / "lib" / "a.hlsli", "#include \"b.hlsli\"");
    write(root / "lib" / "b.hlsli",
          "float4 from_b;\n#define FROM_B from_b\nfloat4 main_missing() : COLOR { return nothing; }");
    // `readInclude` stays unset here, so the compiler's own file reader is what gets tested.
    CompileOptions options;
    options.profile = "ps_3_0";
    CompileResult r = CompileFile((root / "main.hlsl").string(), options);
    // The error inside b.hlsli names that file, as the include resolved it.
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.messages,
              (root / "lib" / "b.hlsli").string() + "(3,40): error X3004: undeclared identifier 'nothing'\n");
    // The same tree with the faulty function gone must now compile, which shows that the second
    // compile reads the file afresh.
    write(root / "lib" / "b.hlsli", "float4 from_b;\n#define FROM_B from_b");
    CompileResult ok = CompileFile((root / "main.hlsl").string(), options);
    EXPECT_TRUE(ok.succeeded) << ok.messages;
    EXPECT_EQ(ReadConstantTable(ok.code).constants.at(0).name, "from_b");
    fs::remove_all(root);
}

TEST(Include, MissingFileAndLinePositionsInMessages) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // Refuses every path, so an include fails whatever the disk holds.
    options.readInclude = [](const std::string&, std::string&) { return false; };
    CompileResult r = CompileSource("\n#include \"gone.hlsli\"\n", "a.hlsl", options);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.messages, "a.hlsl(2,2): error X1507: failed to open source file: 'gone.hlsli'\n");

    CompileResult l =
        CompileSource("#line 10 \"renamed.hlsl\"\nfloat4 main() : COLOR { return nothing; }", "a.hlsl", options);
    EXPECT_EQ(l.messages, "renamed.hlsl(10,32): error X3004: undeclared identifier 'nothing'\n");

    // Lines skipped by a conditional still count, and #line renumbers from the line after it, whatever
    // directives come between.
    CompileResult skipped =
        CompileSource("#if 0\nfloat4 gone;\n#endif\n#line 7\n#define X 1\n\nfloat4 main() : COLOR { return nothing; }",
                      "a.hlsl", options);
    EXPECT_EQ(skipped.messages, "a.hlsl(9,32): error X3004: undeclared identifier 'nothing'\n");
}

// Work that doubles at every level is cut off by a bound on the whole compile, with a message that says
// which bound, long before it costs time or memory.
TEST(Limits, IncludesThatMultiplyEndInAnError) {
    CompileOptions options;
    options.profile = "ps_3_0";
    int reads = 0;
    std::size_t bytes = 0;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "#include \"leaf.hlsli\"\n";
    // Each file includes itself, directly or along with others, to run into a different bound.
    // twice.hlsli goes straight down to the depth limit. wide.hlsli gets past 1024 directives at
    // its thirteenth level: 1 + 12 * 83 = 997, one more for forty.hlsli, then 27 leaves make 1025.
    // big.hlsli is 21 bytes over a mebibyte, so 15 copies fit in 16777216 bytes and the 16th does
    // not, well before 32 levels.
    std::map<std::string, std::string> files = {
        {"twice.hlsli", "#include \"twice.hlsli\"\n#include \"twice.hlsli\"\n"},
        {"wide.hlsli", std::string(40, '\n') + "#include \"forty.hlsli\"\n#include \"forty.hlsli\"\n"
                                               "#include \"wide.hlsli\"\n"},
        {"forty.hlsli", forty},
        {"leaf.hlsli", "// nothing\n"},
        {"big.hlsli", "#include \"big.hlsli\"\n" + std::string(1 << 20, ' ')}};
    // Counts what the compiler really fetches, so the test sees the work done as well as the
    // message. `at` throws for a path not in the map.
    options.readInclude = [&](const std::string& path, std::string& contents) {
        ++reads;
        contents = files.at(path);
        bytes += contents.size();
        return true;
    };
    struct Case {
        const char* include;
        const char* message;
    };
    const Case cases[] = {
        {"twice.hlsli", "twice.hlsli(1,2): error X3000: nesting too deep: more than 32 levels\n"},
        // 1 + 83 per level of wide.hlsli: the 1025th is the 27th leaf of the thirteenth level's first forty.
        {"wide.hlsli", "forty.hlsli(27,2): error X1508: more than 1024 #include directives in one compile\n"},
        {"big.hlsli", "big.hlsli(1,2): error X1508: included files hold more than 16777216 bytes in one compile\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.include);
        // The reader shares these counters across the cases, so they start again for each one.
        reads = 0;
        bytes = 0;
        CompileResult r = CompileSource(std::string("#include \"") + c.include + "\"\n", "main.hlsl", options);
        EXPECT_FALSE(r.succeeded);
        EXPECT_EQ(r.messages, c.message);
        // One read past the 1024 allowed directives is tolerated, and the byte limit below leaves
        // room for 17 copies of big.hlsli but not 18.
        EXPECT_LE(reads, 1025);
        EXPECT_LE(bytes, std::size_t(18) << 20);
    }
}

TEST(Limits, MacroExpansionThatMultipliesEndsInAnError) {
    CompileOptions options;
    options.profile = "ps_3_0";
    struct Case {
        const char* name;
        std::string source;
    };
    std::string nested = "1";
    // Each wrap doubles the result: 24 levels ask for 2^24 = 16777216 copies of the `1`.
    for (int i = 0; i < 24; ++i) nested = "D(" + nested + ")";
    // M0 is one token and each later macro names the one before it twice, so M23 stands for 2^23 =
    // 8388608 tokens.
    std::string chain = "#define M0 x\n";
    for (int i = 1; i < 24; ++i)
        chain += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    const Case cases[] = {
        {"argument used twice, nested 24 deep", "#define D(x) x x\nfloat4 main() : COLOR { return " + nested + "; }"},
        {"object-like macros that double", chain + "float4 main() : COLOR { return M23; }"},
        {"in a condition", "#define D(x) x x\n#if " + nested + "\n#endif\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileResult r = CompileSource(c.source, "m.hlsl", options);
        EXPECT_FALSE(r.succeeded);
        // Searched for rather than compared whole, so other messages may stand beside it. The
        // check after it makes sure that the token bound, not a depth limit, ended the expansion.
        EXPECT_NE(r.messages.find("error X1511: macro expansion makes more than 1000000 tokens\n"), std::string::npos)
            << r.messages;
        EXPECT_EQ(r.messages.find("nesting too deep"), std::string::npos) << r.messages;
    }
    // Below the bound nothing is cut short: 2^9 copies of the argument.
    std::string nine = "1";
    // The result is 512 ones joined by 511 plus signs, 1023 tokens in all.
    for (int i = 0; i < 9; ++i) nine = "D(" + nine + ")";
    CompileResult ok =
        CompileSource("#define D(x) x+x\nfloat4 main() : COLOR { return " + nine + "; }", "m.hlsl", options);
    ASSERT_TRUE(ok.succeeded) << ok.messages;
}

// Values the directives cannot hold are refused or kept in range, never left to overflow.
TEST(Limits, DirectiveNumbersOutOfRange) {
    CompileOptions options;
    options.profile = "ps_3_0";
    struct Case {
        const char* source;
        const char* messages;
    };
    // A `#error` inside a condition marks the wrong answer. 3037000500 squared is
    // 9223372037000250000, just past the signed 64-bit maximum, so it wraps to a negative number
    // and `> 0` is false. For `#line`, 2147483647 is the largest number taken; lines after it stay
    // at that number instead of wrapping, as the function three lines below the directive shows.
    const Case cases[] = {
        {"#if 1e999\n#endif\n", "c.hlsl(1,5): error X1512: invalid preprocessor expression: '1e999' is out of range\n"},
        {"#if -1e19\n#endif\n", "c.hlsl(1,6): error X1512: invalid preprocessor expression: '1e19' is out of range\n"},
        {"#if 2.9 != 2\n#error truncated\n#endif\n", ""},
        // Two's complement arithmetic wraps as the hardware's does.
        {"#if 9223372036854775807 + 1 >= 0 || -9223372036854775807 - 1 != (-9223372036854775807 - 1) / -1\n"
         "#error wrapped wrongly\n#endif\n",
         ""},
        {"#if 3037000500 * 3037000500 > 0\n#error product should wrap\n#endif\n", ""},
        {"#line 2147483648\n", "c.hlsl(1,2): error X1501: invalid preprocessor directive 'line'\n"},
        {"#line 2147483647\n\n\nfloat4 main() : COLOR { return nothing; }",
         "c.hlsl(2147483647,32): error X3004: undeclared identifier 'nothing'\n"},
        {"#line 2147483646\nfloat4 main() : COLOR { return nothing; }",
         "c.hlsl(2147483646,32): error X3004: undeclared identifier 'nothing'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string source = c.source;
        // Cases that expect no message need an entry point to compile cleanly. Their sources end
        // in a newline, so the added function starts on its own line and not inside a directive.
        if (std::string(c.messages).empty()) source += "float4 main() : COLOR { return 0; }";
        CompileResult r = CompileSource(source, "c.hlsl", options);
        EXPECT_EQ(r.messages, c.messages);
    }
}

// A path that names something other than a regular file gets the message of a missing file, at once,
// whether it is the shader itself or a file it includes.
TEST(Files, OnlyRegularFilesAreRead) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart; mkfifo and bind both fail if their path already
    // exists.
    fs::path root = fs::temp_directory_path() / ("hlsl-special-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string fifo = (root / "pipe.hlsl").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = (root / "socket.hlsl").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that a zero from the initialized array is left to end the path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket's entry in the file system; nothing needs to listen on
    // it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    CompileOptions options;
    options.profile = "ps_3_0";
    // These fail in different ways if simply opened and read: /dev/zero never ends, /dev/null
    // looks like an empty file, and opening a pipe to read waits for a writer that never comes.
    for (const std::string& path :
         {std::string("/dev/zero"), std::string("/dev/null"), fifo, socketPath, root.string()}) {
        SCOPED_TRACE(path);
        CompileResult direct = CompileFile(path, options);
        EXPECT_FALSE(direct.succeeded);
        // A shader that cannot be opened has no position to report, so its path stands alone
        // before the error; the included one is placed at the directive.
        EXPECT_EQ(direct.messages, path + ": error X1507: failed to open source file: '" + path + "'\n");
        CompileResult included = CompileSource("#include \"" + path + "\"\n", "main.hlsl", options);
        EXPECT_FALSE(included.succeeded);
        EXPECT_EQ(included.messages, "main.hlsl(1,2): error X1507: failed to open source file: '" + path + "'\n");
    }
    ::close(sock);
    // Closing a socket leaves its path behind, so the entry goes with the directory.
    fs::remove_all(root);
}

// A file larger than a compile takes is refused before it is read, by its name; a sparse one claiming
// a terabyte costs nothing.
TEST(Files, AFileLargerThanTheCapIsRefusedUnread) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("hlsl-large-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string path = (root / "sparse.hlsl").string();
    // Creates the file with one byte; the resize then extends it to 2^40 bytes, without storing
    // the gap where the file system supports sparse files.
    std::ofstream(path).put(' ');
    fs::resize_file(path, std::uintmax_t(1) << 40);
    CompileOptions options;
    options.profile = "ps_3_0";
    CompileResult direct = CompileFile(path, options);
    EXPECT_FALSE(direct.succeeded);
    EXPECT_EQ(direct.messages, path + ": error X1508: source text holds more than 16777216 bytes\n");
    CompileResult included = CompileSource("#include \"" + path + "\"\n", "main.hlsl", options);
    // The same cap has two wordings: the shader itself is measured alone, while includes are
    // measured by their total over the compile.
    EXPECT_EQ(included.messages,
              "main.hlsl(1,2): error X1508: included files hold more than 16777216 bytes in one compile\n");
    fs::remove_all(root);
}

// Tokens cost far more memory than the bytes they come from; a compile stops lexing at its bound, with
// one message, whatever makes the tokens: the source, its includes, bytes that are no text at all.
TEST(Limits, TokensPastTheBoundEndTheCompile) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // 600000 one-byte tokens stay under the bound when included once; the second inclusion crosses
    // it.
    const std::map<std::string, std::string> files = {{"half.hlsli", std::string(600'000, ';')}};
    std::vector<std::string> asked;
    CompileOptions including = IncludesFrom(files, asked);
    struct Case {
        const char* name;
        std::string source;
        // A reference, so each case can choose its include reader without a copy; the options must
        // outlive the array.
        const CompileOptions& options;
        const char* message;
    };
    // Built by length, since a zero byte would end a C string. Each zero counts as a token, so the
    // first one too many is at column 1000001.
    const std::string zeros(1'000'001, '\0');
    const Case cases[] = {
        {"bytes that are no text", zeros, options,
         "m.hlsl(1,1000001): error X1508: source text holds more than 1000000 tokens in one compile\n"},
        {"one token past, after a comment", "// a\n" + std::string(1'000'001, ';'), options,
         "m.hlsl(2,1000001): error X1508: source text holds more than 1000000 tokens in one compile\n"},
        {"a source and its includes together",
         "#include \"half.hlsli\"\n#include \"half.hlsli\"\nfloat4 main() : COLOR { return 0; }", including,
         // The source's own 16 tokens count first.
         "half.hlsli(1,399984): error X1508: source text holds more than 1000000 tokens in one compile\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileResult r = CompileSource(c.source, "m.hlsl", c.options);
        EXPECT_FALSE(r.succeeded);
        EXPECT_EQ(r.messages, c.message);
    }
    // At the bound exactly, the tokens are all taken (and parsed: the stray semicolons are fine).
    CompileResult at =
        CompileSource(std::string(1'000'000 - 11, ';') + "float4 main() : COLOR { return 0; }", "m.hlsl", options);
    EXPECT_TRUE(at.succeeded) << at.messages;
    // Text from memory meets the byte cap a file meets.
    CompileResult big = CompileSource(std::string((std::size_t(16) << 20) + 1, ' '), "m.hlsl", options);
    EXPECT_EQ(big.messages, "error X1508: source text holds more than 16777216 bytes\n");
}

}  // namespace
}  // namespace hlsl::test

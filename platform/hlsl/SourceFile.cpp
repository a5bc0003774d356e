// Reading shader sources and included files, regular files only, up to the compile's cap.
#include "platform/hlsl/SourceFile.hpp"

namespace hlsl {

files::ReadResult ReadSourceFile(const std::string& path, std::string& contents) {
    return files::ReadWholeFile(path, kSourceBytesLimit, contents);
}

}  // namespace hlsl

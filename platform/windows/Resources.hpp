// The program's embedded resources: icon groups, each the bytes of one .ico file, found by LoadIconA.
//
// The program defines one static IconRegistration in a generated source file:
//     static const win32::IconRegistration icons{{107, kIcon107, sizeof kIcon107}, {108, ...}};
// The registry it fills is a function-local static, so registrations made during static initialisation
// are safe in any order, and LoadIconA finds them from WinMain on.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/windows/Types.hpp"

namespace win32 {

struct EmbeddedIcon {
    WORD resourceId;
    const BYTE* bytes;  // a whole .ico file; must outlive the program's use of LoadIconA
    std::size_t size;
};

struct IconRegistration {
    explicit IconRegistration(std::initializer_list<EmbeddedIcon> icons);
};

}  // namespace win32

// The x86 vector intrinsics, for the files that write the pixel stage and sampling with them.
//
// GCC 12 takes the AVX-512 intrinsics' deliberately undefined operands for uninitialised values (clang, which
// builds the fuzz targets, has no such warning and rejects the pragma under -Werror).
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

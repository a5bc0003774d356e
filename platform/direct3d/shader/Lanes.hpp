// What one instruction does to one lane, and the loops that apply it to a register's kLanes floats.
// The interpreter (Execute.cpp) computes through these; the compiled code (Native.cpp) lays its
// registers out the same way.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/direct3d/shader/Program.hpp"

namespace sm3::detail {

constexpr int kRegisterFloats = 4 * kLanes;  // floats in one register: [component][lane]
constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline float Floor(float x) {
  // floorf would be a library call per lane; this stays in vector registers for |x| < 2^23, where
  // floats still have a fraction, and returns larger values (and NaN) unchanged.
  if (!(std::fabs(x) < 8388608.0f)) return x;
  const float truncated = static_cast<float>(static_cast<int>(x));
  return truncated > x ? truncated - 1.0f : truncated;
}

inline float Saturate(float x) {
  // NaN saturates to 0, as the hardware does.
  x = x > 0.0f ? x : 0.0f;
  return x < 1.0f ? x : 1.0f;
}

// ---- per-lane operations, one type each so that each lane loop is instantiated per operation -----------
struct MovLane {
  float operator()(float x) const { return x; }
};
struct FrcLane {
  float operator()(float x) const { return x - Floor(x); }
};
struct AbsLane {
  float operator()(float x) const { return std::fabs(x); }
};
struct SgnLane {
  float operator()(float x) const { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }
};
struct NegateLane {
  float operator()(float x) const { return -x; }
};
struct AbsNegateLane {
  float operator()(float x) const { return -std::fabs(x); }
};
struct MovaLane {
  // Round to nearest and keep within a range where every later index stays an int.
  float operator()(float x) const {
    const float rounded = Floor(x + 0.5f);
    return rounded > 4096.0f ? 4096.0f : (rounded < -4096.0f ? -4096.0f : (rounded == rounded ? rounded : 0.0f));
  }
};

struct AddLane {
  float operator()(float x, float y) const { return x + y; }
};
struct SubLane {
  float operator()(float x, float y) const { return x - y; }
};
struct MulLane {
  float operator()(float x, float y) const { return x * y; }
};
struct MinLane {
  float operator()(float x, float y) const { return x < y ? x : y; }
};
struct MaxLane {
  float operator()(float x, float y) const { return x > y ? x : y; }
};
struct SltLane {
  float operator()(float x, float y) const { return x < y ? 1.0f : 0.0f; }
};
struct SgeLane {
  float operator()(float x, float y) const { return x >= y ? 1.0f : 0.0f; }
};

struct MadLane {
  float operator()(float x, float y, float z) const { return x * y + z; }
};
struct CmpLane {
  float operator()(float x, float y, float z) const { return x >= 0.0f ? y : z; }
};
struct CndLane {
  float operator()(float x, float y, float z) const { return x > 0.5f ? y : z; }
};
struct LrpLane {
  float operator()(float x, float y, float z) const { return x * (y - z) + z; }
};

// Scalar operations: read one component, give one value that every masked component receives.
struct RcpLane {
  float operator()(float x) const { return x == 0.0f ? std::copysign(kInfinity, x) : 1.0f / x; }
};
struct RsqLane {
  float operator()(float x) const {
    const float v = std::fabs(x);
    return v == 0.0f ? kInfinity : 1.0f / std::sqrt(v);
  }
};
struct ExpLane {
  float operator()(float x) const { return std::exp2(x); }
};
struct LogLane {
  float operator()(float x) const {
    const float v = std::fabs(x);
    return v == 0.0f ? -kInfinity : std::log2(v);
  }
};
struct PowLane {
  float operator()(float x, float y) const { return std::pow(std::fabs(x), y); }
};

// ---- loops over the lanes ---------------------------------------------------------------------------
// Their pointers are parameters marked __restrict (the compiler honours that on parameters, not on local
// pointers), so each loop becomes a few vector instructions. N is a register's lanes, or a multiple of
// them for consecutive components of registers that lie side by side; the loop runs a register's lanes
// at a time, the length the compiler vectorizes and unrolls whole.
template <int N = kLanes, class F>
inline void Map1(float* __restrict r, const float* __restrict x, F f) {
  for (int c = 0; c < N; c += kLanes) {
    for (int l = c; l < c + kLanes; ++l) r[l] = f(x[l]);
  }
}

template <int N = kLanes, class F>
inline void Map2(float* __restrict r, const float* __restrict x, const float* __restrict y, F f) {
  for (int c = 0; c < N; c += kLanes) {
    for (int l = c; l < c + kLanes; ++l) r[l] = f(x[l], y[l]);
  }
}

template <int N = kLanes, class F>
inline void Map3(float* __restrict r, const float* __restrict x, const float* __restrict y, const float* __restrict z,
                 F f) {
  for (int c = 0; c < N; c += kLanes) {
    for (int l = c; l < c + kLanes; ++l) r[l] = f(x[l], y[l], z[l]);
  }
}

// Dot products in one pass, so the sum stays in registers instead of going through memory per component.
inline void Dot3(float* __restrict r, const float* __restrict x0, const float* __restrict x1,
                 const float* __restrict x2, const float* __restrict y0, const float* __restrict y1,
                 const float* __restrict y2) {
  for (int l = 0; l < kLanes; ++l) r[l] = x0[l] * y0[l] + x1[l] * y1[l] + x2[l] * y2[l];
}

inline void Dot4(float* __restrict r, const float* __restrict x0, const float* __restrict x1,
                 const float* __restrict x2, const float* __restrict x3, const float* __restrict y0,
                 const float* __restrict y1, const float* __restrict y2, const float* __restrict y3) {
  for (int l = 0; l < kLanes; ++l) r[l] = x0[l] * y0[l] + x1[l] * y1[l] + x2[l] * y2[l] + x3[l] * y3[l];
}

inline void Dp2Add(float* __restrict r, const float* __restrict x0, const float* __restrict x1,
                   const float* __restrict y0, const float* __restrict y1, const float* __restrict z) {
  for (int l = 0; l < kLanes; ++l) r[l] = x0[l] * y0[l] + x1[l] * y1[l] + z[l];
}

inline void SaturateInPlace(float* r) {
  for (int l = 0; l < kLanes; ++l) r[l] = Saturate(r[l]);
}

inline void Copy(float* __restrict r, const float* __restrict x) {
  for (int l = 0; l < kLanes; ++l) r[l] = x[l];
}

// Active lanes (as 0/-1 ints) take x, the others keep what r held.
inline void Blend(float* __restrict r, const float* __restrict x, const int* __restrict lanes, bool saturate) {
  for (int l = 0; l < kLanes; ++l) {
    const float old = r[l];
    const float value = saturate ? Saturate(x[l]) : x[l];
    r[l] = lanes[l] ? value : old;
  }
}

// Quad derivatives: the difference along x (or y) inside each 2x2 quad, the same for both pixels of a
// row (or column).
inline void Derivative(float* __restrict r, const float* __restrict x, bool alongX) {
  for (int q = 0; q < kLanes; q += 4) {
    if (alongX) {
      const float top = x[q + 1] - x[q], bottom = x[q + 3] - x[q + 2];
      r[q] = r[q + 1] = top;
      r[q + 2] = r[q + 3] = bottom;
    } else {
      const float left = x[q + 2] - x[q], right = x[q + 3] - x[q + 1];
      r[q] = r[q + 2] = left;
      r[q + 1] = r[q + 3] = right;
    }
  }
}

}  // namespace sm3::detail

#!/usr/bin/env python3
# Writes folded-intrinsics.shader_test: each one- and two-argument intrinsic over four inputs, once on literals
# (worked out while compiling) and once on a uniform (worked out by the shader), both probed against
# Python's math. Exact functions must match to the bit; transcendentals get a tolerance.
# Usage: folded-intrinsics.py > folded-intrinsics.shader_test
import math
fs = {
 "floor": math.floor, "ceil": math.ceil, "trunc": math.trunc, "frac": lambda x: x - math.floor(x),
 "abs": abs, "sign": lambda x: (x > 0) - (x < 0), "saturate": lambda x: min(1.0, max(0.0, x)),
 "sqrt": math.sqrt, "rsqrt": lambda x: 1 / math.sqrt(x), "exp2": lambda x: 2.0 ** x, "log2": math.log2,
 "exp": math.exp, "log": math.log, "log10": math.log10, "sin": math.sin, "cos": math.cos,
 "degrees": math.degrees, "radians": math.radians,
 "tan": math.tan, "round": lambda x: math.floor(x + 0.5), "length": abs, "normalize": lambda x: math.copysign(1, x),
}
ins = {"sqrt": [0.25, 2.0, 9.0, 1e-4], "rsqrt": [0.25, 2.0, 9.0, 100.0], "log2": [0.125, 3.0, 1000.0, 1.0], "log": [0.5, 2.0, 10.0, 1.0],
       "log10": [0.01, 5.0, 1000.0, 1.0], "asin": [-0.5, 0.0, 0.25, 1.0], "acos": [-0.5, 0.0, 0.25, 1.0],
       "round": [-2.25, -0.75, 0.25, 3.75], "normalize": [-3.0, 0.5, 2.0, -0.25], "length": [-3.0, 0.5, 2.0, -0.25],
       "exp2": [-3.0, 0.5, 10.0, -0.25], "exp": [-3.0, 0.5, 2.0, -0.25], "tan": [-1.0, 0.5, 0.0, 1.25]}
out = ["% Each intrinsic over the same inputs twice: folded from literals and computed from a uniform.", "[require]", "shader model >= 3.0", ""]
for name, f in fs.items():
    xs = ins.get(name, [-2.75, -0.5, 0.0, 3.25])
    exp = [float(f(x)) for x in xs]
    lit = ", ".join("%s(%r)" % (name, x) for x in xs)
    out += ["[pixel shader]", "uniform float4 u;", "uniform float k;", "float4 main() : sv_target", "{",
            "    float4 folded = float4(%s);" % lit,
            "    float4 run = float4(%s);" % ", ".join("%s(u.%s)" % (name, c) for c in "xyzw"),
            "    return k > 0 ? run : folded;", "}", "", "[test]",
            "uniform 0 float4 %s" % " ".join(repr(x) for x in xs)]
    tol = 0 if name in ("floor", "ceil", "trunc", "frac", "abs", "sign", "saturate", "round", "length", "normalize") else 2048
    for k in (0.0, 1.0):
        out += ["uniform 4 float %s" % k, "draw quad", "probe (0, 0) rgba (%s) %d" % (", ".join("%.9g" % e for e in exp), tol)]
    out.append("")
two = {
 "pow": (math.pow, [(2.0, 3.0), (9.0, 0.5), (0.5, -2.0), (10.0, 1.5)]),
 "atan2": (math.atan2, [(1.0, 1.0), (1.0, -1.0), (-1.0, -1.0), (-2.0, 0.5)]),
 "fmod": (math.fmod, [(7.5, 2.0), (-7.5, 2.0), (7.5, -2.0), (-0.75, 0.5)]),
 "step": (lambda a, x: float(x >= a), [(0.5, 0.25), (0.5, 0.5), (-1.0, 2.0), (3.0, -3.0)]),
 "max": (max, [(0.5, 0.25), (-2.0, -3.0), (-1.0, 2.0), (3.0, 3.0)]),
 "min": (min, [(0.5, 0.25), (-2.0, -3.0), (-1.0, 2.0), (3.0, 3.0)]),
 "ldexp": (lambda a, b: a * 2.0 ** b, [(1.5, 2.0), (-3.0, -1.0), (0.75, 4.0), (5.0, 0.0)]),
 "distance": (lambda a, b: abs(a - b), [(1.5, 2.0), (-3.0, -1.0), (0.75, 4.0), (5.0, 0.0)]),
}
for name, (f, xs) in two.items():
    exp = [float(f(a, b)) for a, b in xs]
    lit = ", ".join("%s(%r, %r)" % (name, a, b) for a, b in xs)
    out += ["[pixel shader]", "uniform float4 u;", "uniform float4 v;", "uniform float k;", "float4 main() : sv_target", "{",
            "    float4 folded = float4(%s);" % lit,
            "    float4 run = float4(%s);" % ", ".join("%s(u.%s, v.%s)" % (name, c, c) for c in "xyzw"),
            "    return k > 0 ? run : folded;", "}", "", "[test]",
            "uniform 0 float4 %s" % " ".join(repr(a) for a, b in xs),
            "uniform 4 float4 %s" % " ".join(repr(b) for a, b in xs)]
    tol = 2048 if name in ("pow", "atan2") else 16 if name in ("fmod", "distance") else 0
    for k in (0.0, 1.0):
        out += ["uniform 8 float %s" % k, "draw quad", "probe (0, 0) rgba (%s) %d" % (", ".join("%.9g" % e for e in exp), tol)]
    out.append("")
print("\n".join(out))

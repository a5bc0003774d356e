#!/usr/bin/env python3
# Writes random-swizzle-intrinsics.shader_test: random masked writes (=, +=, -=, *=) into float4 locals from
# swizzled expressions that are truncated to the mask, mixed with exact intrinsics (abs, floor, ceil, frac,
# saturate, sign, trunc, min, max, step, dot, lerp, clamp), inside branches on uniforms and constant loops.
# Values stay small multiples of 1/64, so every result is exact in 32-bit floats; a program whose values
# would round is skipped. The expected colour comes from running the same program here, in Python.
# Usage: random-swizzle-intrinsics.py FIRST-SEED END-SEED > random-swizzle-intrinsics.shader_test
import itertools, math, random, sys
COUNTER = itertools.count()
C = "xyzw"
def ok(x): return abs(x) < 65536 and (x * 64) == int(x * 64)
class Bad(Exception): pass
def chk(v):
    for x in v:
        if not ok(x): raise Bad()
def program(rng):
    nv = rng.randint(2, 5)
    u = [[rng.choice([-3, -2, -1, -0.5, 0, 0.5, 1, 2, 3, 4]) for _ in range(4)] for _ in range(2)]
    env = {}
    lines = []
    for i in range(nv):
        src = rng.randrange(2)
        sw = "".join(rng.choice(C) for _ in range(4))
        env["v%d" % i] = [u[src][C.index(c)] for c in sw]
        lines.append("    float4 v%d = u%d.%s;" % (i, src, sw))
    def expr(depth):
        k = rng.randrange(6 if depth < 2 else 2)
        if k >= 4:
            a, av = expr(depth + 1)
            one = {"abs": abs, "floor": math.floor, "ceil": math.ceil, "frac": lambda x: x - math.floor(x),
                   "saturate": lambda x: min(1.0, max(0.0, x)), "sign": lambda x: (x > 0) - (x < 0), "trunc": math.trunc}
            if k == 4:
                f = rng.choice(sorted(one))
                return ("%s(%s)" % (f, a), [float(one[f](x)) for x in av])
            b, bv = expr(depth + 1)
            if len(av) != len(bv):
                return ("%s(%s)" % ("abs", a), [abs(x) for x in av])
            f = rng.choice(["min", "max", "step", "dot", "lerp", "clamp"])
            if f == "min": return ("min(%s, %s)" % (a, b), [min(x, y) for x, y in zip(av, bv)])
            if f == "max": return ("max(%s, %s)" % (a, b), [max(x, y) for x, y in zip(av, bv)])
            if f == "step": return ("step(%s, %s)" % (a, b), [float(y >= x) for x, y in zip(av, bv)])
            if f == "dot": return ("dot(%s, %s)" % (a, b), [sum(x * y for x, y in zip(av, bv))])
            if f == "lerp":
                t = rng.choice([0, 0.25, 0.5, 1, 2])
                return ("lerp(%s, %s, %s)" % (a, b, t), [x + t * (y - x) for x, y in zip(av, bv)])
            lo, hi = rng.choice([(-1, 1), (0, 2), (-0.5, 0.5)])
            return ("clamp(%s, %s, %s)" % (a, lo, hi), [min(hi, max(lo, x)) for x in av])
        if k == 0:
            name = "v%d" % rng.randrange(nv)
            n = rng.randint(1, 4)
            sw = "".join(rng.choice(C) for _ in range(n))
            return ("%s.%s" % (name, sw), [env[name][C.index(c)] for c in sw])
        if k == 1:
            c = rng.choice([0.5, 1, 2, -1, 3])
            return ("%s" % c, [c])
        a, av = expr(depth + 1); b, bv = expr(depth + 1)
        if len(av) != len(bv) and len(av) != 1 and len(bv) != 1:
            return (a, av)
        n = max(len(av), len(bv))
        av = av * n if len(av) == 1 else av; bv = bv * n if len(bv) == 1 else bv
        op = rng.choice("+-*")
        f = {"+": lambda p, q: p + q, "-": lambda p, q: p - q, "*": lambda p, q: p * q}[op]
        return ("(%s %s %s)" % (a, op, b), [f(p, q) for p, q in zip(av, bv)])
    def stmt(indent, depth):
        out = []
        k = rng.randrange(10)
        if k < 6 or depth > 1:
            name = "v%d" % rng.randrange(nv)
            n = rng.randint(1, 4)
            mask = "".join(rng.sample(C, n))
            e, ev = expr(0)
            if len(ev) == 1: ev = ev * n
            if len(ev) < n: return out
            ev = ev[:n]
            e = "(float%d)%s" % (n, e) if len(ev) != n else e
            op = rng.choice(["=", "+=", "-=", "*="])
            cur = env[name][:]
            for c, x in zip(mask, ev):
                i = C.index(c)
                cur[i] = {"=": x, "+=": cur[i] + x, "-=": cur[i] - x, "*=": cur[i] * x}[op]
            chk(cur)
            env[name] = cur
            out.append("%s%s.%s %s %s;" % (indent, name, mask, op, e))
        elif k < 8:
            a = rng.randrange(2); c = rng.randrange(4); t = rng.choice([-1, 0, 1, 2])
            cond = u[a][c] > t
            out.append("%sif (u%d.%s > %s)" % (indent, a, C[c], t))
            out.append("%s{" % indent)
            saved = {kk: vv[:] for kk, vv in env.items()}
            body = []
            for _ in range(rng.randint(1, 3)): body += stmt(indent + "    ", depth + 1)
            if not cond:
                # evaluate the body only for its text: restore the values it changed
                env.clear(); env.update(saved)
            out += body
            out.append("%s}" % indent)
        else:
            n = rng.randint(1, 3)
            var = "i%d" % next(COUNTER)
            out.append("%sfor (int %s = 0; %s < %d; %s++)" % (indent, var, var, n, var))
            out.append("%s{" % indent)
            saved = {kk: vv[:] for kk, vv in env.items()}
            # text first, then execute n times by replaying: regenerate body with a fixed rng state
            state = rng.getstate()
            body = []
            for _ in range(rng.randint(1, 2)): body += stmt(indent + "    ", depth + 1)
            after = rng.getstate()
            env.clear(); env.update(saved)
            for it in range(n):
                rng.setstate(state)
                b2 = []
                for _ in range(rng.randint(1, 2)): b2 += stmt(indent + "    ", depth + 1)
            rng.setstate(after)
            out += body
            out.append("%s}" % indent)
        return out
    for _ in range(rng.randint(4, 12)):
        lines += stmt("    ", 0)
    res = "u0 + u1"
    for i in range(nv): res += " + v%d" % i
    final = [u[0][j] + u[1][j] + sum(env["v%d" % i][j] for i in range(nv)) for j in range(4)]
    chk(final)
    return u, lines, res, final
def emit(seed):
    rng = random.Random(seed)
    u, lines, res, final = program(rng)
    src = ["[pixel shader]", "uniform float4 u0;", "uniform float4 u1;", "float4 main() : sv_target", "{"] + lines + ["    return %s;" % res, "}", "", "[test]",
           "uniform 0 float4 %s" % " ".join(str(float(x)) for x in u[0]),
           "uniform 4 float4 %s" % " ".join(str(float(x)) for x in u[1]), "draw quad",
           "probe (0, 0) rgba (%s)" % ", ".join(str(float(x)) for x in final), ""]
    return "\n".join(src)
a, b = int(sys.argv[1]), int(sys.argv[2])
out = ["%% Random swizzle and intrinsic programs with expected values from random-swizzle-intrinsics.py (seeds %d to %d)." % (a, b - 1), "[require]", "shader model >= 3.0", ""]
for s in range(a, b):
    try: out.append(emit(s))
    except Bad: pass
print("\n".join(out))

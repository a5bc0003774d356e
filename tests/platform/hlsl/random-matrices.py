#!/usr/bin/env python3
# Writes random-matrices.shader_test: random programs over float2x2, float3x3 and float2x3 locals and float3x3 and
# float2x3 uniforms of either majority: componentwise arithmetic, mul of every fitting shape, transpose,
# truncating casts, row writes from swizzles, element increments, matrix swizzle copies whose source and
# destination overlap, vector-times-matrix rows, and
# rows read from a uniform matrix at a run-time index. Values stay small multiples of an eighth, so every
# result is exact in 32-bit floats; a program whose values would round is skipped. The expected colour
# comes from evaluating the same program here, in Python.
# Every third seed (or every VERTEX-EVERY-th) runs the program in the vertex shader instead.
# Usage: random-matrices.py FIRST-SEED END-SEED [VERTEX-EVERY] > random-matrices.shader_test
import os, random, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import shader_test_generator
class Bad(Exception): pass
def ok(x):
    if abs(x) >= 4096 or x * 8 != int(x * 8): raise Bad()
    return x
def mat(r, c, f): return [[f(i, j) for j in range(c)] for i in range(r)]
def mmul(a, b): return mat(len(a), len(b[0]), lambda i, j: ok(sum(a[i][k] * b[k][j] for k in range(len(b)))))
def tr(a): return mat(len(a[0]), len(a), lambda i, j: a[j][i])
def shape(a): return (len(a), len(a[0]))
def program(rng, majority):
    # uniform float3x3 U (9 used components), uniform float4 w
    U = mat(3, 3, lambda i, j: rng.choice([-2, -1, -0.5, 0, 0.5, 1, 2, 3]))
    w = [rng.choice([-2, -1, 0.5, 1, 2, 3]) for _ in range(4)]
    M = mat(2, 3, lambda i, j: rng.choice([-2, -1, 0.5, 1, 2]))
    sel = [rng.randrange(3) for _ in range(4)]
    env = {"A": mat(2, 2, lambda i, j: 0), "B": mat(3, 3, lambda i, j: 0), "P": mat(2, 3, lambda i, j: 0)}
    types = {"A": (2, 2), "B": (3, 3), "P": (2, 3)}
    lines = ["    float2x2 A = (float2x2)U;", "    float3x3 B = U;", "    float2x3 P = (float2x3)U;"]
    env["A"] = mat(2, 2, lambda i, j: U[i][j]); env["B"] = [r[:] for r in U]; env["P"] = mat(2, 3, lambda i, j: U[i][j])
    def mexpr(r, c, depth):
        cands = []
        for n, (rr, cc) in types.items():
            if (rr, cc) == (r, c): cands.append(("name", n))
            if (cc, rr) == (r, c): cands.append(("tr", n))
        if (r, c) == (3, 3): cands.append(("U", None))
        if (r, c) == (2, 3): cands.append(("M", None))
        if (r, c) == (3, 2): cands.append(("MT", None))
        if depth < 2:
            cands += [("op", None)] * 2 + [("mul", None)]
        k, n = rng.choice(cands)
        if k == "name": return n, [row[:] for row in env[n]]
        if k == "tr": return "transpose(%s)" % n, tr(env[n])
        if k == "U": return "U", [row[:] for row in U]
        if k == "M": return "M", [row[:] for row in M]
        if k == "MT": return "transpose(M)", tr(M)
        if k == "op":
            a, av = mexpr(r, c, depth + 1); b, bv = mexpr(r, c, depth + 1)
            op = rng.choice("+-*")
            f = {"+": lambda p, q: p + q, "-": lambda p, q: p - q, "*": lambda p, q: p * q}[op]
            return "(%s %s %s)" % (a, op, b), mat(r, c, lambda i, j: ok(f(av[i][j], bv[i][j])))
        inner = rng.choice([2, 3])
        a, av = mexpr(r, inner, depth + 1); b, bv = mexpr(inner, c, depth + 1)
        return "mul(%s, %s)" % (a, b), mmul(av, bv)
    def stmt():
        name = rng.choice(list(types)); r, c = types[name]
        k = rng.randrange(7)
        if k == 6:
            i = rng.randrange(r); c2 = rng.randrange(4)
            row = U[sel[c2]]
            env[name][i] = row[:c]
            return "    %s[%d] = U[(int)sel.%s];" % (name, i, "xyzw"[c2])
        if k < 2:
            e, ev = mexpr(r, c, 0)
            op = rng.choice(["=", "+=", "-=", "*="])
            cur = env[name]
            env[name] = mat(r, c, lambda i, j: ok({"=": ev[i][j], "+=": cur[i][j] + ev[i][j], "-=": cur[i][j] - ev[i][j], "*=": cur[i][j] * ev[i][j]}[op]))
            return "    %s %s %s;" % (name, op, e)
        if k == 2:
            i = rng.randrange(r)
            sw = "".join(rng.choice("xyzw") for _ in range(c))
            env[name][i] = [w["xyzw".index(ch)] for ch in sw]
            return "    %s[%d] = w.%s;" % (name, i, sw)
        if k == 3:
            i = rng.randrange(r); j = rng.randrange(c); x = rng.choice([-1, 0.5, 2, 3])
            env[name][i][j] = ok(env[name][i][j] + x)
            return "    %s[%d][%d] += %s;" % (name, i, j, x)
        if k == 4:
            n = rng.randint(1, 3)
            cells = rng.sample([(i, j) for i in range(r) for j in range(c)], n)
            src = rng.sample([(i, j) for i in range(r) for j in range(c)], n)
            vals = [env[name][i][j] for i, j in src]
            for (i, j), v in zip(cells, vals): env[name][i][j] = v
            return "    %s.%s = %s.%s;" % (name, "".join("_m%d%d" % p for p in cells), name, "".join("_%d%d" % (i + 1, j + 1) for i, j in src))
        # vector times matrix into a row
        i = rng.randrange(r)
        e, ev = mexpr(c, c, 1)
        vec = env[name][i]
        env[name][i] = [ok(sum(vec[k] * ev[k][j] for k in range(c))) for j in range(c)]
        return "    %s[%d] = mul(%s[%d], %s);" % (name, i, name, i, e)
    for _ in range(rng.randint(3, 8)): lines.append(stmt())
    A, B, P = env["A"], env["B"], env["P"]
    out = [ok(A[0][0] + A[1][1] * 2 + B[2][0]), ok(A[0][1] - A[1][0] + B[1][2] * 3), ok(P[0][2] + P[1][0] + B[0][1]), ok(P[1][2] - P[0][1] + B[2][2] + w[0])]
    lines.append("    return float4(A[0][0] + A[1][1] * 2 + B[2][0], A[0][1] - A[1][0] + B[1][2] * 3, P[0][2] + P[1][0] + B[0][1], P[1][2] - P[0][1] + B[2][2] + w.x);")
    # register layout of U: column-major puts column j in register j, row_major row i in register i
    regs = [[U[i][j] for i in range(3)] for j in range(3)] if majority == "column" else [U[i][:] for i in range(3)]
    Mregs = [[M[i][j] for i in range(2)] + [0, 0] for j in range(3)] if majority == "column" else [M[i][:] + [0] for i in range(2)] + [[0, 0, 0, 0]]
    return lines, regs, w, out, Mregs, sel
def emit(seed):
    rng = random.Random(seed)
    majority = rng.choice(["column", "row"])
    lines, regs, w, out, Mregs, sel = program(rng, majority)
    decl = "uniform float3x3 U : register(c0);" if majority == "column" else "uniform row_major float3x3 U : register(c0);"
    decl += "\nuniform %sfloat2x3 M : register(c4);\nuniform float4 sel : register(c7);" % ("" if majority == "column" else "row_major ")
    t = ["[pixel shader]", decl, "uniform float4 w : register(c3);", "float4 main() : sv_target", "{"] + lines + ["}", "", "[test]"]
    for k, r in enumerate(regs): t.append("uniform %d float4 %s 0.0" % (k * 4, " ".join(str(float(x)) for x in r)))
    t.append("uniform 12 float4 %s" % " ".join(str(float(x)) for x in w))
    for k, r in enumerate(Mregs): t.append("uniform %d float4 %s" % (16 + k * 4, " ".join(str(float(x)) for x in (r + [0])[:4])))
    t.append("uniform 28 float4 %s" % " ".join(str(float(x)) for x in sel))
    t += ["draw quad", "probe (0, 0) rgba (%s)" % ", ".join(str(float(x)) for x in out), ""]
    return "% seed " + str(seed) + "\n" + "\n".join(t)
shader_test_generator.write("matrix", "random-matrices.py", emit, Bad)

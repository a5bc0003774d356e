#!/usr/bin/env python3
# Writes random-structs.shader_test: random programs over two struct locals and a local array of two, the
# struct holding a scalar, a float2 and a float[2]: member and element writes, whole-struct copies, array
# elements read at a run-time index, a helper that changes its by-value copy and returns it, one that
# changes its inout argument, one whose by-value changes must not reach the caller, and one that fills an
# out argument. The expected colour comes from running the same program here, in Python.
# Usage: random-structs.py FIRST-SEED END-SEED > random-structs.shader_test
import copy, os, random, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import shader_test_generator
class Bad(Exception): pass
def ok(x):
    if abs(x) >= 4096 or x * 8 != int(x * 8): raise Bad()
    return x
HEADER = """struct S { float a; float2 b; float c[2]; };
S bump(S x, float k) { x.a += k; x.c[1] *= 2; return x; }
void swap(inout S x) { x.b = x.b.yx; x.c[0] -= 1; }
void ignore(S x) { x.a = 100; x.c[0] = 100; }
void make(out S x, float k) { x.a = k; x.b = float2(k, -k); x.c[0] = 2 * k; x.c[1] = -k; }"""
def program(rng):
    u = [rng.choice([-2, -1, -0.5, 0, 0.5, 1, 2, 3]) for _ in range(4)]
    sel = [rng.randrange(2) for _ in range(4)]
    s0 = {"a": u[0], "b": [u[1], u[2]], "c": [u[3], 1]}
    env = {"s0": s0, "s1": copy.deepcopy(s0), "arr0": copy.deepcopy(s0), "arr1": copy.deepcopy(s0)}
    lines = ["    S s0;", "    s0.a = u.x;", "    s0.b = u.yz;", "    s0.c[0] = u.w;", "    s0.c[1] = 1;", "    S s1 = s0;", "    S arr[2] = { s0, s1 };"]
    def ref(n): return "arr[%s]" % n[3] if n.startswith("arr") else n
    names = ["s0", "s1", "arr0", "arr1"]
    for _ in range(rng.randint(3, 10)):
        k = rng.randrange(9)
        if k == 8:
            j = rng.randrange(4); x = rng.choice(["s0", "s1"])
            env[x] = copy.deepcopy(env["arr%d" % sel[j]])
            lines.append("    %s = arr[(int)sel.%s];" % (x, "xyzw"[j]))
            continue
        x = rng.choice(names); y = rng.choice(names); c = rng.choice([-1, 0.5, 2, 3])
        X = env[x]
        if k == 0:
            op = rng.choice(["+=", "-=", "*=", "="])
            X["a"] = ok({"+=": X["a"] + c, "-=": X["a"] - c, "*=": X["a"] * c, "=": c}[op])
            lines.append("    %s.a %s %s;" % (ref(x), op, c))
        elif k == 1:
            m = rng.randrange(2); src = rng.choice(["a", "b0", "b1", "c0"])
            v = X["a"] if src == "a" else X["b"][int(src[1])] if src[0] == "b" else X["c"][0]
            X["b"][m] = ok(X["b"][m] + v)
            srct = "a" if src == "a" else "b.%s" % "xy"[int(src[1])] if src[0] == "b" else "c[0]"
            lines.append("    %s.b.%s += %s.%s;" % (ref(x), "xy"[m], ref(x), srct))
        elif k == 2:
            i = rng.randrange(2)
            X["c"][i] = ok(X["c"][i] * c + 1)
            lines.append("    %s.c[%d] = %s.c[%d] * %s + 1;" % (ref(x), i, ref(x), i, c))
        elif k == 3:
            env[x] = copy.deepcopy(env[y])
            lines.append("    %s = %s;" % (ref(x), ref(y)))
        elif k == 4:
            Y = copy.deepcopy(env[y]); Y["a"] = ok(Y["a"] + c); Y["c"][1] = ok(Y["c"][1] * 2)
            env[x] = Y
            lines.append("    %s = bump(%s, %s);" % (ref(x), ref(y), c))
        elif k == 5:
            X["b"] = X["b"][::-1]; X["c"][0] = ok(X["c"][0] - 1)
            lines.append("    swap(%s);" % ref(x))
        elif k == 6:
            lines.append("    ignore(%s);" % ref(x))
        else:
            env[x] = {"a": c, "b": [c, -c], "c": [2 * c, -c]}
            lines.append("    make(%s, %s);" % (ref(x), c))
    e = env
    out = [e["s0"]["a"] + e["s1"]["c"][1], e["s0"]["b"][0] + e["arr1"]["a"], e["s1"]["b"][1] + e["arr0"]["c"][0], e["arr1"]["c"][1] + e["s0"]["c"][0]]
    for v in out: ok(v)
    lines.append("    return float4(s0.a + s1.c[1], s0.b.x + arr[1].a, s1.b.y + arr[0].c[0], arr[1].c[1] + s0.c[0]);")
    return u + sel, lines, out
def emit(seed):
    rng = random.Random(seed)
    u, lines, out = program(rng)
    t = ["% seed " + str(seed), "[pixel shader]", HEADER, "uniform float4 u : register(c0);", "uniform float4 sel : register(c1);", "float4 main() : sv_target", "{"] + lines + ["}", "", "[test]",
         "uniform 0 float4 %s" % " ".join(str(float(x)) for x in u[:4]), "uniform 4 float4 %s" % " ".join(str(float(x)) for x in u[4:]), "draw quad",
         "probe (0, 0) rgba (%s)" % ", ".join(str(float(x)) for x in out), ""]
    return "\n".join(t)
shader_test_generator.write("struct", "random-structs.py", emit, Bad, None)

#!/usr/bin/env python3
# Writes random-numeric-types.shader_test: random programs mixing int, float and bool locals and a float4
# uniform: casts between the three, integer division and remainder by literals (truncating toward zero),
# comparisons, && and ||, ternaries whose branches differ in type, and arithmetic whose result type
# follows the wider operand (bool < int < float). Values stay small multiples of an eighth, so every result
# is exact in 32-bit floats; a program whose values would round is skipped. The expected colour comes
# from evaluating the same program here, in Python, with those typing rules.
# Every third seed (or every VERTEX-EVERY-th) runs the program in the vertex shader instead.
# Usage: random-numeric-types.py FIRST-SEED END-SEED [VERTEX-EVERY] > random-numeric-types.shader_test
import math, os, random, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import shader_test_generator
class Bad(Exception): pass
def ok(t, x):
    if t == "bool": return bool(x)
    if t == "int":
        x = int(x)
        if abs(x) >= 4096: raise Bad()
        return x
    if abs(x) >= 4096 or x * 8 != int(x * 8): raise Bad()
    return x
def rank(t): return {"bool": 0, "int": 1, "float": 2}[t]
def arith(a, b): 
    t = max(a, b, key=rank)
    return "int" if t == "bool" else t
def num(t, x): return float(x) if t == "float" else int(x)
def program(rng):
    u = [rng.choice([-7, -5, -3, -2, -1, 0, 1, 2, 3, 4, 6, 9, -2.5, 1.5, 0.25]) for _ in range(4)]
    env = {}
    types = {}
    lines = []
    def leaf():
        k = rng.randrange(4)
        if k == 0 and env:
            n = rng.choice(sorted(env)); return n, types[n], env[n]
        if k == 1:
            c = rng.randrange(4); return "u.%s" % "xyzw"[c], "float", u[c]
        if k == 2:
            x = rng.choice([-3, -1, 2, 5, 7]); return str(x), "int", x
        x = rng.choice([0.5, -1.5, 2.0, 0.25]); return repr(x), "float", x
    def expr(d):
        if d >= 2: return leaf()
        k = rng.randrange(9)
        if k < 2: return leaf()
        a, at, av = expr(d + 1)
        if k == 2:
            t = rng.choice(["int", "float", "bool"])
            if t == "int": v = int(av) if at != "bool" else int(av)
            elif t == "bool": v = bool(av)
            else: v = float(av)
            return "(%s)%s" % (t, a), t, ok(t, v)
        if k == 3:
            # integer division and remainder by a non-zero literal
            if at == "float":
                a = "(int)%s" % a; at = "int"; av = int(av)
            dv = rng.choice([2, 3, -4, 5])
            op = rng.choice("/%")
            v = int(av / dv) if op == "/" else int(math.fmod(int(av), dv))
            return "(%s %s %d)" % (a, op, dv), "int", ok("int", v)
        b, bt, bv = expr(d + 1)
        if k == 4:
            op = rng.choice(["<", ">", "<=", ">=", "==", "!="])
            v = {"<": av < bv, ">": av > bv, "<=": av <= bv, ">=": av >= bv, "==": av == bv, "!=": av != bv}[op]
            return "(%s %s %s)" % (a, op, b), "bool", v
        if k == 5:
            op = rng.choice(["&&", "||"])
            v = (bool(av) and bool(bv)) if op == "&&" else (bool(av) or bool(bv))
            return "(%s %s %s)" % (a, op, b), "bool", v
        if k == 6:
            c, ct, cv = expr(d + 1)
            t = arith(at, bt) if (at != "bool" or bt != "bool") else "bool"
            if at == bt: t = at
            v = av if cv else bv
            return "(%s ? %s : %s)" % (c, a, b), t, ok(t, num(t, v) if t != "bool" else v)
        op = rng.choice("+-*")
        t = arith(at, bt)
        x, y = num(t, av), num(t, bv)
        v = {"+": x + y, "-": x - y, "*": x * y}[op]
        return "(%s %s %s)" % (a, op, b), t, ok(t, v)
    for i in range(rng.randint(3, 8)):
        t = rng.choice(["int", "int", "float", "bool"])
        e, et, ev = expr(0)
        if t == "int": v = int(ev)
        elif t == "bool": v = bool(ev)
        else: v = float(ev)
        name = "%s%d" % (t[0], i)
        if env and rng.random() < 0.3:
            name = rng.choice(sorted(env)); t = types[name]
            v = int(ev) if t == "int" else bool(ev) if t == "bool" else float(ev)
            lines.append("    %s = %s;" % (name, e))
        else:
            lines.append("    %s %s = %s;" % (t, name, e))
        env[name] = ok(t, v); types[name] = t
    names = sorted(env)[-4:]
    while len(names) < 4: names.append(names[-1])
    out = [float(env[n]) for n in names]
    lines.append("    return float4(%s);" % ", ".join(names))
    return u, lines, out
def emit(seed):
    rng = random.Random(seed)
    u, lines, out = program(rng)
    t = ["% seed " + str(seed), "[pixel shader]", "uniform float4 u;", "float4 main() : sv_target", "{"] + lines + ["}", "", "[test]",
         "uniform 0 float4 %s" % " ".join(str(float(x)) for x in u), "draw quad",
         "probe (0, 0) rgba (%s)" % ", ".join(str(x) for x in out), ""]
    return "\n".join(t)
shader_test_generator.write("numeric-type", "random-numeric-types.py", emit, Bad)

#!/usr/bin/env python3
# Writes random-control-flow.shader_test: random nests of if/else, for loops with constant and uniform
# bounds, switch statements on uniforms and on locals (labels that fall through to the next, cases that break, with and
# without default), break and continue at every depth, and early returns, over three int counters,
# partly inside a helper with inout parameters called one to three times (its returns leave the helper only). The
# expected colour comes from running the same program here, in Python; its w is 1 when a return left early.
# Every third seed (or every VERTEX-EVERY-th) runs the program in the vertex shader instead.
# Usage: random-control-flow.py FIRST-SEED END-SEED [VERTEX-EVERY] > random-control-flow.shader_test
import os, random, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import shader_test_generator
class Bad(Exception): pass
class Brk(Exception): pass
class Cont(Exception): pass
class Ret(Exception): pass
def ok(x):
    if abs(x) >= 4096: raise Bad()
    return x
def program(rng):
    u = [rng.randint(-2, 4) for _ in range(4)]
    nvar = 3
    counter = [0]
    def block(depth, inloop, inswitch):
        out = []
        for _ in range(rng.randint(1, 3)): out.append(stmt(depth, inloop, inswitch))
        return out
    def stmt(depth, inloop, inswitch):
        k = rng.randrange(10)
        if depth >= 3 or k < 4:
            v = rng.randrange(nvar); c = rng.randint(1, 5); op = rng.choice(["+=", "-=", "="])
            return ("assign", v, op, c)
        if k == 4 and (inloop or inswitch):
            return ("break",)
        if k == 5 and inloop:
            return ("continue",)
        if k == 8 and depth > 0 and rng.random() < 0.4:
            return ("return",)
        if k == 6:
            sel = rng.choice(["u", "r"])
            idx = rng.randrange(4) if sel == "u" else rng.randrange(nvar)
            labels = rng.sample(range(-1, 5), rng.randint(1, 3))
            cases = []
            for l in labels:
                body = block(depth + 1, inloop, True)
                # A case with statements ends in a break, as the language asks; one that falls through to
                # the next is a label with no statements of its own.
                if rng.random() < 0.6: body.append(("break",))
                else: body = []
                cases.append((l, body))
            default = None
            if rng.random() < 0.6:
                default = block(depth + 1, inloop, True) + [("break",)]
            return ("switch", sel, idx, cases, default)
        if k == 7:
            n = rng.randint(1, 4) if rng.random() < 0.6 else -1 - rng.randrange(4); counter[0] += 1
            return ("for", "i%d" % counter[0], n, block(depth + 1, True, False))
        return ("if", rng.randrange(4), rng.randint(-1, 3), block(depth + 1, inloop, inswitch), block(depth + 1, inloop, inswitch) if rng.random() < 0.5 else None)
    helper = block(0, False, False)
    counter[0] += 100
    body = block(0, False, False)
    for _ in range(rng.randint(1, 3)):
        body.insert(rng.randrange(len(body) + 1), ("call",))
    return u, helper, body
HELPER = [False]
HELPER_BODY = [None]
def text(s, ind):
    p = "    " * ind
    if s[0] == "assign": return [p + "r%d %s %d;" % (s[1], s[2], s[3])]
    if s[0] == "break": return [p + "break;"]
    if s[0] == "continue": return [p + "continue;"]
    if s[0] == "return": return [p + ("return;" if HELPER[0] else "return float4(r0, r1, r2, 1);")]
    if s[0] == "call": return [p + "advance(r0, r1, r2);"]
    if s[0] == "if":
        out = [p + "if (u.%s > %d)" % ("xyzw"[s[1]], s[2]), p + "{"]
        for t in s[3]: out += text(t, ind + 1)
        out.append(p + "}")
        if s[4] is not None:
            out += [p + "else", p + "{"]
            for t in s[4]: out += text(t, ind + 1)
            out.append(p + "}")
        return out
    if s[0] == "for":
        bound = str(s[2]) if s[2] > 0 else "(int)u.%s" % "xyzw"[-1 - s[2]]
        out = [p + "for (int %s = 0; %s < %s; %s++)" % (s[1], s[1], bound, s[1]), p + "{"]
        for t in s[3]: out += text(t, ind + 1)
        return out + [p + "}"]
    sel = "(int)u.%s" % "xyzw"[s[2]] if s[1] == "u" else "r%d" % s[2]
    out = [p + "switch (%s)" % sel, p + "{"]
    for l, body in s[3]:
        out.append(p + "case %d:" % l)
        for t in body: out += text(t, ind + 1)
    if s[4] is not None:
        out.append(p + "default:")
        for t in s[4]: out += text(t, ind + 1)
    return out + [p + "}"]
def run(s, env, u):
    if s[0] == "assign":
        v = s[1]
        env[v] = ok(env[v] + s[3] if s[2] == "+=" else env[v] - s[3] if s[2] == "-=" else s[3])
        return
    if s[0] == "break": raise Brk()
    if s[0] == "continue": raise Cont()
    if s[0] == "return": raise Ret()
    if s[0] == "call":
        try:
            for t in HELPER_BODY[0]: run(t, env, u)
        except Ret: pass
        return
    if s[0] == "if":
        for t in (s[3] if u[s[1]] > s[2] else (s[4] or [])): run(t, env, u)
        return
    if s[0] == "for":
        for _ in range(s[2] if s[2] > 0 else u[-1 - s[2]]):
            try:
                for t in s[3]: run(t, env, u)
            except Brk: break
            except Cont: continue
        return
    val = u[s[2]] if s[1] == "u" else env[s[2]]
    labels = [l for l, _ in s[3]]
    bodies = [b for _, b in s[3]] + ([s[4]] if s[4] is not None else [])
    if val in labels: start = labels.index(val)
    elif s[4] is not None: start = len(labels)
    else: return
    try:
        for b in bodies[start:]:
            for t in b: run(t, env, u)
    except Brk: pass
def emit(seed):
    rng = random.Random(seed)
    u, helper, body = program(rng)
    HELPER_BODY[0] = helper
    env = [0, 0, 0, 0]
    try:
        for s in body: run(s, env, u)
    except Ret: env[3] = 1
    lines = ["% seed " + str(seed), "[pixel shader]", "uniform float4 u;", "void advance(inout int r0, inout int r1, inout int r2)", "{"]
    HELPER[0] = True
    for s in helper: lines += text(s, 1)
    HELPER[0] = False
    lines += ["}", "", "float4 main() : sv_target", "{", "    int r0 = 0, r1 = 0, r2 = 0;"]
    for s in body: lines += text(s, 1)
    lines += ["    return float4(r0, r1, r2, 0);", "}", "", "[test]", "uniform 0 float4 %s" % " ".join(str(float(x)) for x in u),
              "draw quad", "probe (0, 0) rgba (%s)" % ", ".join(str(float(x)) for x in env), ""]
    return "\n".join(lines)
def as_vertex(text):
    # The same program run in the vertex shader, its counters carried to the pixel shader in a varying.
    text = text.replace("[pixel shader]", "[vertex shader]", 1)
    text = text.replace("float4 main() : sv_target\n{\n", "void main(float4 pos : position, out float4 o : sv_position, "
                        "out float4 t : TEXCOORD0)\n{\n    o = pos;\n")
    text = text.replace("return float4(r0, r1, r2, 1);", "{ t = float4(r0, r1, r2, 1); return; }")
    return text.replace("    return float4(r0, r1, r2, 0);\n}\n", "    t = float4(r0, r1, r2, 0);\n}\n\n[pixel shader]\n"
                        "float4 main(float4 t : TEXCOORD0) : sv_target { return t; }\n")
shader_test_generator.write("control-flow", "random-control-flow.py", emit, Bad, as_vertex)

# What the random shader test generators in tests/platform/hlsl share: the command line
# (FIRST-SEED END-SEED [VERTEX-EVERY]), the file's opening lines, one program per seed, and a pixel-shader
# program moved into the vertex shader, its colour carried to the pixel shader in a varying.
import re
import sys


def as_vertex(text):
    """A program whose main() returns float4(...) from uniforms alone, run in the vertex shader instead."""
    text = re.sub(r"\[pixel shader\]\n((?:uniform[^\n]*\n)+)float4 main\(\) : sv_target\n\{",
                  lambda m: "[vertex shader]\n" + m.group(1) + "void main(float4 pos : position, out float4 o : sv_position, "
                  "out float4 t : TEXCOORD0)\n{\n    o = pos;", text)
    return re.sub(r"    return float4\((.*)\);\n}\n", lambda m: "    t = float4(%s);\n}\n\n[pixel shader]\n"
                  "float4 main(float4 t : TEXCOORD0) : sv_target { return t; }\n" % m.group(1), text)


def write(what, script, emit, skipped, vertex=as_vertex):
    """Prints the file for seeds FIRST-SEED to END-SEED - 1 of the command line: emit(seed) gives a seed's
    tests, or raises `skipped` for a program to leave out; every VERTEX-EVERY-th seed (default 3) goes
    through `vertex`, or none when vertex is None."""
    first, end = int(sys.argv[1]), int(sys.argv[2])
    every = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print("%% Random %s programs with expected values from %s (seeds %d to %d).\n[require]\nshader model >= 3.0\n"
          % (what, script, first, end - 1))
    for seed in range(first, end):
        try:
            print(vertex(emit(seed)) if vertex is not None and seed % every == 0 else emit(seed))
        except skipped:
            pass

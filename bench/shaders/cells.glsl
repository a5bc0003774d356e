#version 330 core
// The same maths as cells.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

vec2 Hash2(vec2 p)
{
    p = vec2(dot(p, vec2(127.1, 311.7)), dot(p, vec2(269.5, 183.3)));
    return fract(sin(p) * 43758.5453);
}

// The squared distances to the nearest feature point (x) and to the second nearest (y).
vec2 Nearest(vec2 p)
{
    vec2 cell = floor(p);
    vec2 f = fract(p);
    float first = 8.0;
    float second = 8.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            vec2 offset = vec2(x, y);
            vec2 r = offset + Hash2(cell + offset) - f;
            float d = dot(r, r);
            second = min(max(first, d), second);
            first = min(first, d);
        }
    }
    return vec2(first, second);
}

void main()
{
    vec2 p = v_color.rg * 6.0 + v_color.b * 2.0;
    vec2 coarse = sqrt(Nearest(p));
    vec2 fine = sqrt(Nearest(p * 2.7 + vec2(3.1, 1.7)));
    float edges = smoothstep(0.0, 0.12, coarse.y - coarse.x) * (0.6 + 0.4 * smoothstep(0.0, 0.2, fine.y - fine.x));
    vec3 rgb = mix(vec3(0.15, 0.1, 0.08), vec3(0.8, 0.7, 0.55), edges) * (1.0 - 0.5 * coarse.x);
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

#version 330 core
// The same maths as lighting.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

void main()
{
    vec3 p = v_color.rgb * 2.0 - 1.0;
    vec3 n = normalize(p + vec3(0.1, 0.2, 0.3));
    vec3 view = normalize(vec3(0.0, 0.0, 2.0) - p);

    vec3 l0 = normalize(vec3(1.5, 2.0, -1.0) - p);
    vec3 h0 = normalize(l0 + view);
    vec3 lit = max(dot(n, l0), 0.0) * vec3(1.0, 0.9, 0.8) + pow(max(dot(n, h0), 0.0), 24.0) * 0.5;
    vec3 l1 = normalize(vec3(-2.0, 0.5, 1.0) - p);
    vec3 h1 = normalize(l1 + view);
    lit += max(dot(n, l1), 0.0) * vec3(0.3, 0.4, 0.6) + pow(max(dot(n, h1), 0.0), 8.0) * 0.3;

    float pattern = sin(p.x * 12.0 + cos(p.y * 9.0)) * cos(p.z * 7.0 - sin(p.x * 5.0));

    vec2 z = p.xy * 0.8;
    float glow = 0.0;
    for (int i = 0; i < 8; i++) {
        z = abs(fract(z * 1.7 + p.yz) - 0.5);
        glow += z.x * z.y;
    }

    vec3 rgb = lit * (0.75 + 0.25 * pattern) + glow * vec3(0.5, 0.3, 0.8);
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

#version 330 core
// The same maths as julia.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

void main()
{
    vec2 z = (v_color.rg * 2.0 - 1.0) * 1.6;
    vec2 c = vec2(-0.8 + 0.1 * v_color.b, 0.156);
    float steps = 0.0;
    for (int i = 0; i < 64; i++) {
        z = vec2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + c;
        if (dot(z, z) > 256.0) break;
        steps += 1.0;
    }
    float escape = steps - log2(log2(max(dot(z, z), 1.0001))) + 4.0;
    vec3 rgb = 0.5 + 0.5 * cos(3.0 + escape * 0.15 + vec3(0.0, 0.6, 1.0));
    rgb *= 1.0 - step(63.5, steps);
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

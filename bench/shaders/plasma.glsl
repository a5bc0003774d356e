#version 330 core
// The same maths as plasma.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

void main()
{
    vec2 uv = v_color.rg * 6.0 - 3.0;
    float t = v_color.b * 4.0;
    float wave = sin(uv.x + t);
    wave += sin((uv.y + t) * 0.5);
    wave += sin((uv.x + uv.y + t) * 0.5);
    vec2 c = uv + vec2(sin(t * 0.33) * 2.0, cos(t * 0.5) * 2.0);
    wave += sin(sqrt(dot(c, c) + 1.0) + t);
    wave *= 0.5;
    vec3 palette = 0.5 + 0.5 * cos(6.28318 * (wave * vec3(1.0, 1.0, 1.0) + vec3(0.0, 0.33, 0.67)));
    float fall = exp(-dot(uv, uv) * 0.05);
    vec3 rgb = mix(v_color.rgb, palette, 0.8) * (0.4 + 0.6 * fall);
    o_color = vec4(rgb * g_colorModifier, v_color.a);
}

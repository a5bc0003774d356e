#version 330 core
// The same five taps as textured.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;
uniform sampler2D g_texture;

void main()
{
    vec2 uv = v_color.rg * 3.0;
    vec4 sum = texture(g_texture, uv);
    sum += texture(g_texture, uv + vec2(0.013, 0.0));
    sum += texture(g_texture, uv - vec2(0.013, 0.0));
    sum += texture(g_texture, uv + vec2(0.0, 0.013));
    sum += texture(g_texture, uv - vec2(0.0, 0.013));
    o_color = vec4(sum.rgb * 0.2 * g_colorModifier, v_color.a);
}

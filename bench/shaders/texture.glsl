#version 330 core
// The same maths as texture.hlsl, for the OpenGL peer (run with --texture texture.png).
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;
uniform sampler2D g_texture;

void main()
{
    vec2 uv = gl_FragCoord.xy * (1.6 / 256.0);
    vec2 d = vec2(1.0 / 256.0, 0.0);
    vec4 sum = texture(g_texture, uv) + texture(g_texture, uv + d) + texture(g_texture, uv - d) +
               texture(g_texture, uv + d.yx) + texture(g_texture, uv - d.yx);
    o_color = vec4(sum.rgb * 0.2 * v_color.rgb * g_colorModifier, v_color.a);
}

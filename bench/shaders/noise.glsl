#version 330 core
// The same maths as noise.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

float Hash(vec2 p)
{
    return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

float Noise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = Hash(i);
    float b = Hash(i + vec2(1.0, 0.0));
    float c = Hash(i + vec2(0.0, 1.0));
    float d = Hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

void main()
{
    vec2 p = v_color.rg * 8.0 + v_color.b * 3.0;
    float sum = 0.0;
    float amplitude = 0.5;
    for (int octave = 0; octave < 6; octave++) {
        sum += amplitude * Noise(p);
        p = p * 2.03 + vec2(1.7, 9.2);
        amplitude *= 0.5;
    }
    vec3 rgb = mix(vec3(0.1, 0.2, 0.5), vec3(1.0, 0.95, 0.9), sum);
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

// Fractal value noise of the kind used for clouds and terrain, for timing floor/frac and long straight
// runs: six octaves of 2D value noise (a hash of each lattice corner through sin, a smooth blend between
// them) over the interpolated colour taken as coordinates. noise.glsl does the same maths for the OpenGL
// peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float Hash(float2 p)
{
    return frac(sin(dot(p, float2(127.1, 311.7))) * 43758.5453);
}

float Noise(float2 p)
{
    float2 i = floor(p);
    float2 f = frac(p);
    float2 u = f * f * (3.0 - 2.0 * f);
    float a = Hash(i);
    float b = Hash(i + float2(1.0, 0.0));
    float c = Hash(i + float2(0.0, 1.0));
    float d = Hash(i + float2(1.0, 1.0));
    return lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
}

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 p = color.rg * 8.0 + color.b * 3.0;
    float sum = 0.0;
    float amplitude = 0.5;
    for (int octave = 0; octave < 6; octave++) {
        sum += amplitude * Noise(p);
        p = p * 2.03 + float2(1.7, 9.2);
        amplitude *= 0.5;
    }
    float3 rgb = lerp(float3(0.1, 0.2, 0.5), float3(1.0, 0.95, 0.9), sum);
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

// A heavier fragment shader of the kind people write, for timing the pixel path: the interpolated colour
// read as a surface point, lit by two lights with specular highlights, a sin/cos pattern over it, and an
// eight-step iteration. lighting.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float3 p = color.rgb * 2.0 - 1.0;
    float3 n = normalize(p + float3(0.1, 0.2, 0.3));
    float3 view = normalize(float3(0.0, 0.0, 2.0) - p);

    float3 l0 = normalize(float3(1.5, 2.0, -1.0) - p);
    float3 h0 = normalize(l0 + view);
    float3 lit = max(dot(n, l0), 0.0) * float3(1.0, 0.9, 0.8) + pow(max(dot(n, h0), 0.0), 24.0) * 0.5;
    float3 l1 = normalize(float3(-2.0, 0.5, 1.0) - p);
    float3 h1 = normalize(l1 + view);
    lit += max(dot(n, l1), 0.0) * float3(0.3, 0.4, 0.6) + pow(max(dot(n, h1), 0.0), 8.0) * 0.3;

    float pattern = sin(p.x * 12.0 + cos(p.y * 9.0)) * cos(p.z * 7.0 - sin(p.x * 5.0));

    float2 z = p.xy * 0.8;
    float glow = 0.0;
    for (int i = 0; i < 8; i++) {
        z = abs(frac(z * 1.7 + p.yz) - 0.5);
        glow += z.x * z.y;
    }

    float3 rgb = lit * (0.75 + 0.25 * pattern) + glow * float3(0.5, 0.3, 0.8);
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

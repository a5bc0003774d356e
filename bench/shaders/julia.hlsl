// A Julia set of the kind drawn as a fractal zoom, for timing a loop that most pixels leave early and some
// never: z = z * z + c for up to 64 steps from the interpolated colour taken as a point of the plane,
// leaving where |z| passes 16, then a smooth escape count through log2 coloured by a cosine palette, with
// the points that never escape dark. julia.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 z = (color.rg * 2.0 - 1.0) * 1.6;
    float2 c = float2(-0.8 + 0.1 * color.b, 0.156);
    float steps = 0.0;
    for (int i = 0; i < 64; i++) {
        z = float2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + c;
        if (dot(z, z) > 256.0) break;
        steps += 1.0;
    }
    float escape = steps - log2(log2(max(dot(z, z), 1.0001))) + 4.0;
    float3 rgb = 0.5 + 0.5 * cos(3.0 + escape * 0.15 + float3(0.0, 0.6, 1.0));
    rgb *= 1.0 - step(63.5, steps);
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

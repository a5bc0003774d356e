// Cellular (Worley) noise of the kind used for stone, scales and caustics, for timing nested loops with
// min: for two octaves, the nearest and second-nearest of the feature points hashed into the 3x3 cells
// around the interpolated colour taken as coordinates, their distance apart as the cell edges.
// cells.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float2 Hash2(float2 p)
{
    p = float2(dot(p, float2(127.1, 311.7)), dot(p, float2(269.5, 183.3)));
    return frac(sin(p) * 43758.5453);
}

// The squared distances to the nearest feature point (x) and to the second nearest (y).
float2 Nearest(float2 p)
{
    float2 cell = floor(p);
    float2 f = frac(p);
    float first = 8.0;
    float second = 8.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            float2 offset = float2(x, y);
            float2 r = offset + Hash2(cell + offset) - f;
            float d = dot(r, r);
            second = min(max(first, d), second);
            first = min(first, d);
        }
    }
    return float2(first, second);
}

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 p = color.rg * 6.0 + color.b * 2.0;
    float2 coarse = sqrt(Nearest(p));
    float2 fine = sqrt(Nearest(p * 2.7 + float2(3.1, 1.7)));
    float edges = smoothstep(0.0, 0.12, coarse.y - coarse.x) * (0.6 + 0.4 * smoothstep(0.0, 0.2, fine.y - fine.x));
    float3 rgb = lerp(float3(0.15, 0.1, 0.08), float3(0.8, 0.7, 0.55), edges) * (1.0 - 0.5 * coarse.x);
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

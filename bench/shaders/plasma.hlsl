// A screen effect of the kind drawn over a whole frame, for timing the pixel path: moving plasma waves
// over the interpolated colour taken as coordinates, through a cosine palette, then a vignette-like fall
// off. plasma.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 uv = color.rg * 6.0 - 3.0;
    float t = color.b * 4.0;
    float wave = sin(uv.x + t);
    wave += sin((uv.y + t) * 0.5);
    wave += sin((uv.x + uv.y + t) * 0.5);
    float2 c = uv + float2(sin(t * 0.33) * 2.0, cos(t * 0.5) * 2.0);
    wave += sin(sqrt(dot(c, c) + 1.0) + t);
    wave *= 0.5;
    float3 palette = 0.5 + 0.5 * cos(6.28318 * (wave * float3(1.0, 1.0, 1.0) + float3(0.0, 0.33, 0.67)));
    float fall = exp(-dot(uv, uv) * 0.05);
    float3 rgb = lerp(color.rgb, palette, 0.8) * (0.4 + 0.6 * fall);
    return float4(rgb * g_colorModifier, color.a);
}

// A blur and sharpen of procedural values of the kind a post-processing pass runs over a texture, with
// the texture replaced by a pattern so that the maths alone is timed: nine taps along a diagonal weighted
// by exp(-t^2 / 8), the centre sharpened against their mean, then a curve through pow per channel and a
// log-based brightening. sharpen.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float Pattern(float2 q)
{
    return sin(q.x * 7.0) * cos(q.y * 5.0) + 0.5 * sin((q.x + q.y) * 11.0);
}

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 p = color.rg * 4.0 + color.b;
    float3 sum = float3(0.0, 0.0, 0.0);
    float weights = 0.0;
    for (int i = -4; i <= 4; i++) {
        float t = float(i);
        float w = exp(-t * t / 8.0);
        float v = Pattern(p + float2(t * 0.03, t * 0.02));
        sum += w * float3(v, v * v, abs(v));
        weights += w;
    }
    float3 mean = sum / weights;
    float centre = Pattern(p);
    float sharpened = centre + 1.5 * (centre - mean.x);
    float3 curve = pow(saturate(0.5 + 0.5 * float3(sharpened, mean.x, centre)), float3(0.8, 1.2, 2.2));
    float3 rgb = curve * (1.0 + 0.3 * log(1.0 + mean.y + mean.z));
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

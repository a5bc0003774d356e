// Colours each pixel with the colour interpolated between the corners, scaled by the material's modifier.

// Used whenever the material file gives no colour modifier (or -1 as its first value).
float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    return float4(color.rgb * g_colorModifier, color.a);
}

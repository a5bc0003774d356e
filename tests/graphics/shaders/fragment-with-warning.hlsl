float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float3 rgb = color;  // implicit truncation: a warning, not an error
    return float4(rgb * g_colorModifier, color.a);
}

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    return float4(color.rgb * g_colorModifier color.a);
}

float3 g_colorModifier = float3(1.0, 0.75, 0.5);
float g_brightness = 0.25;

float4 main(float4 color : COLOR0) : COLOR0
{
    return float4(color.rgb * g_colorModifier * g_brightness, color.a);
}

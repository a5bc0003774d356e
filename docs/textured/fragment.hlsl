// The example material's fragment shader: the pattern, repeated four times across the interpolated
// colour taken as coordinates, tinted by that colour and by the colour modifier.
sampler2D g_texture;
float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float4 texel = tex2D(g_texture, color.rg * 4.0);
    return float4(texel.rgb * lerp(float3(1.0, 1.0, 1.0), color.rgb, 0.35) * g_colorModifier, 1.0);
}

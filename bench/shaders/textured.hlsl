// Five trilinear taps of g_texture per pixel, around coordinates taken from the interpolated colour: the
// cost of sampling on the pixel path. textured.glsl does the same for the OpenGL peer, whose
// --texture FILE.png binds g_texture trilinear and wrapping, as bench-frame --texture g_texture=FILE does.

sampler2D g_texture;
float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 uv = color.rg * 3.0;
    float4 sum = tex2D(g_texture, uv);
    sum += tex2D(g_texture, uv + float2(0.013, 0.0));
    sum += tex2D(g_texture, uv - float2(0.013, 0.0));
    sum += tex2D(g_texture, uv + float2(0.0, 0.013));
    sum += tex2D(g_texture, uv - float2(0.0, 0.013));
    return float4(sum.rgb * 0.2 * g_colorModifier, color.a);
}

// Five trilinear taps of a texture around each pixel, as a blur or a detail map samples: g_texture at
// coordinates from the pixel's position, 1.6 texels a pixel on a 256-texel texture (so that every tap
// blends two levels), wrapping. texture.glsl does the same for the OpenGL peer, and texture.png is the
// texture both bind: tools/bench-against-gl passes it to each side.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);
sampler2D g_texture;

float4 main(float4 color : COLOR0, float2 pixel : VPOS) : COLOR0
{
    // The peer's gl_FragCoord: the pixel's centre, counted from the bottom row.
    float2 uv = float2(pixel.x + 0.5, 600.0 - (pixel.y + 0.5)) * (1.6 / 256.0);
    float2 d = float2(1.0 / 256.0, 0.0);
    float4 sum = tex2D(g_texture, uv) + tex2D(g_texture, uv + d) + tex2D(g_texture, uv - d) +
                 tex2D(g_texture, uv + d.yx) + tex2D(g_texture, uv - d.yx);
    return float4(sum.rgb * 0.2 * color.rgb * g_colorModifier, color.a);
}

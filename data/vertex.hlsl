// Takes each corner of a mesh from model space to the screen and hands its colour on to the fragment shader.
// Matrices are used with row vectors, as the system builds them: the translation sits in the fourth row.

float4x4 g_transform_modelToWorld;
float4x4 g_transform_worldToView;
float4x4 g_transform_viewToScreen;

struct VertexInput
{
    float3 position : POSITION0;
    float4 color : COLOR0;
};

struct VertexOutput
{
    float4 position : POSITION0;
    float4 color : COLOR0;
};

VertexOutput main(VertexInput input)
{
    VertexOutput output;
    float4 world = mul(float4(input.position, 1.0), g_transform_modelToWorld);
    float4 view = mul(world, g_transform_worldToView);
    output.position = mul(view, g_transform_viewToScreen);
    output.color = input.color;
    return output;
}

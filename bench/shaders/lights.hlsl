// Forward shading with many small lights, for timing branches that differ from pixel to pixel: eight
// point lights placed around the interpolated colour taken as a surface point, each one lit only within
// its radius (a branch per light), with a falloff and a specular term. lights.glsl does the same maths
// for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 main(float4 color : COLOR0) : COLOR0
{
    float3 p = color.rgb * 2.0 - 1.0;
    float3 n = normalize(float3(p.x * 0.3, 1.0, p.z * 0.3));
    float3 view = normalize(float3(0.0, 2.0, -3.0) - p);
    float3 lit = float3(0.05, 0.05, 0.08);
    for (int i = 0; i < 8; i++) {
        float angle = float(i) * 0.785398;
        float3 position = float3(cos(angle) * 0.9, 0.3 + 0.1 * float(i), sin(angle) * 0.9);
        float3 toLight = position - p;
        float distance2 = dot(toLight, toLight);
        if (distance2 < 1.2) {
            float3 l = toLight * rsqrt(distance2);
            float falloff = 1.0 - distance2 / 1.2;
            float diffuse = max(dot(n, l), 0.0);
            float specular = pow(max(dot(n, normalize(l + view)), 0.0), 16.0);
            float3 tint = float3(0.5 + 0.5 * cos(angle), 0.5 + 0.5 * sin(angle), 0.6);
            lit += (diffuse + specular) * falloff * falloff * tint;
        }
    }
    return float4(lit * color.rgb * g_colorModifier, color.a);
}

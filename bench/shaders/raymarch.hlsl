// A sphere-traced scene of the kind drawn in a full-screen pass, for timing loops with an early exit: a
// ray from the interpolated colour taken as a screen point marches through a sphere and a wavy plane for
// up to 48 steps, leaving the loop where it hits; then a normal from four more distances and a light.
// raymarch.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float Distance(float3 q)
{
    float sphere = length(q - float3(0.0, 0.2, 3.0)) - 1.0;
    float plane = q.y + 1.0 + 0.1 * sin(q.x * 3.0) * sin(q.z * 3.0);
    return min(sphere, plane);
}

float4 main(float4 color : COLOR0) : COLOR0
{
    float2 uv = color.rg * 2.0 - 1.0;
    float3 origin = float3(0.0, 0.0, -1.0);
    float3 direction = normalize(float3(uv, 1.5));
    float t = 0.0;
    float steps = 0.0;
    for (int i = 0; i < 48; i++) {
        float d = Distance(origin + direction * t);
        if (d < 0.001) break;
        t += d;
        steps += 1.0;
        if (t > 20.0) break;
    }
    float3 q = origin + direction * t;
    float e = 0.002;
    float3 n = normalize(float3(Distance(q + float3(e, 0.0, 0.0)) - Distance(q - float3(e, 0.0, 0.0)),
                                Distance(q + float3(0.0, e, 0.0)) - Distance(q - float3(0.0, e, 0.0)),
                                Distance(q + float3(0.0, 0.0, e)) - Distance(q - float3(0.0, 0.0, e))));
    float light = max(dot(n, normalize(float3(0.6, 0.8, -0.4))), 0.0);
    float fog = exp(-0.08 * t);
    float3 rgb = (0.15 + 0.85 * light) * fog * float3(1.0, 0.9, 0.7) + steps / 48.0 * float3(0.2, 0.3, 0.5);
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

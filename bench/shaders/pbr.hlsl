// Physically based shading of the kind a modern material model does, for timing long arithmetic with
// rsq, division and pow: the interpolated colour taken as a surface point with its own roughness and
// metalness, four point lights each with a GGX distribution, Smith-Schlick visibility and Fresnel-Schlick
// reflectance, then Reinhard tone mapping and gamma. pbr.glsl does the same maths for the OpenGL peer.

float3 g_colorModifier = float3(1.0, 1.0, 1.0);

static const float kPi = 3.14159265;

float3 Light(float3 p, float3 n, float3 view, float3 albedo, float roughness, float metallic, float3 position,
             float3 radiance)
{
    float3 toLight = position - p;
    float distanceSquared = dot(toLight, toLight);
    float3 l = toLight * rsqrt(distanceSquared);
    float3 h = normalize(l + view);
    float nl = max(dot(n, l), 0.0);
    float nv = max(dot(n, view), 0.001);
    float nh = max(dot(n, h), 0.0);
    float hv = max(dot(h, view), 0.0);

    float a = roughness * roughness;
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float distribution = a2 / (kPi * d * d);
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    float visibility = nl / (nl * (1.0 - k) + k) * (nv / (nv * (1.0 - k) + k));
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), albedo, metallic);
    float3 fresnel = f0 + (1.0 - f0) * pow(1.0 - hv, 5.0);

    float3 specular = distribution * visibility * fresnel / (4.0 * nl * nv + 0.001);
    float3 diffuse = (1.0 - fresnel) * (1.0 - metallic) * albedo / kPi;
    return (diffuse + specular) * radiance * nl / (1.0 + distanceSquared);
}

float4 main(float4 color : COLOR0) : COLOR0
{
    float3 p = color.rgb * 2.0 - 1.0;
    float3 n = normalize(float3(sin(p.x * 3.0), 1.0 + cos(p.z * 2.0), sin(p.y * 4.0)));
    float3 view = normalize(float3(0.0, 1.0, -4.0) - p);
    float3 albedo = lerp(float3(0.9, 0.6, 0.3), float3(0.3, 0.5, 0.9), color.g);
    float roughness = 0.2 + 0.7 * color.r;
    float metallic = color.b;

    float3 lit = Light(p, n, view, albedo, roughness, metallic, float3(2.0, 3.0, -2.0), float3(9.0, 8.0, 7.0));
    lit += Light(p, n, view, albedo, roughness, metallic, float3(-3.0, 2.0, -1.0), float3(2.0, 3.0, 6.0));
    lit += Light(p, n, view, albedo, roughness, metallic, float3(0.0, -2.0, 2.0), float3(4.0, 2.0, 2.0));
    lit += Light(p, n, view, albedo, roughness, metallic, float3(1.0, 4.0, 3.0), float3(3.0, 3.0, 3.0));

    float3 ambient = float3(0.03, 0.03, 0.03) * albedo;
    float3 mapped = (lit + ambient) / (lit + ambient + 1.0);
    float3 rgb = pow(mapped, 1.0 / 2.2);
    return float4(rgb * color.rgb * g_colorModifier, color.a);
}

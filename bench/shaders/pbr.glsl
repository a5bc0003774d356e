#version 330 core
// The same maths as pbr.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

const float kPi = 3.14159265;

vec3 Light(vec3 p, vec3 n, vec3 view, vec3 albedo, float roughness, float metallic, vec3 position, vec3 radiance)
{
    vec3 toLight = position - p;
    float distanceSquared = dot(toLight, toLight);
    vec3 l = toLight * inversesqrt(distanceSquared);
    vec3 h = normalize(l + view);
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
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - hv, 5.0);

    vec3 specular = distribution * visibility * fresnel / (4.0 * nl * nv + 0.001);
    vec3 diffuse = (1.0 - fresnel) * (1.0 - metallic) * albedo / kPi;
    return (diffuse + specular) * radiance * nl / (1.0 + distanceSquared);
}

void main()
{
    vec3 p = v_color.rgb * 2.0 - 1.0;
    vec3 n = normalize(vec3(sin(p.x * 3.0), 1.0 + cos(p.z * 2.0), sin(p.y * 4.0)));
    vec3 view = normalize(vec3(0.0, 1.0, -4.0) - p);
    vec3 albedo = mix(vec3(0.9, 0.6, 0.3), vec3(0.3, 0.5, 0.9), v_color.g);
    float roughness = 0.2 + 0.7 * v_color.r;
    float metallic = v_color.b;

    vec3 lit = Light(p, n, view, albedo, roughness, metallic, vec3(2.0, 3.0, -2.0), vec3(9.0, 8.0, 7.0));
    lit += Light(p, n, view, albedo, roughness, metallic, vec3(-3.0, 2.0, -1.0), vec3(2.0, 3.0, 6.0));
    lit += Light(p, n, view, albedo, roughness, metallic, vec3(0.0, -2.0, 2.0), vec3(4.0, 2.0, 2.0));
    lit += Light(p, n, view, albedo, roughness, metallic, vec3(1.0, 4.0, 3.0), vec3(3.0, 3.0, 3.0));

    vec3 ambient = vec3(0.03) * albedo;
    vec3 mapped = (lit + ambient) / (lit + ambient + 1.0);
    vec3 rgb = pow(mapped, vec3(1.0 / 2.2));
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

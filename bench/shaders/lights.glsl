#version 330 core
// The same maths as lights.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

void main()
{
    vec3 p = v_color.rgb * 2.0 - 1.0;
    vec3 n = normalize(vec3(p.x * 0.3, 1.0, p.z * 0.3));
    vec3 view = normalize(vec3(0.0, 2.0, -3.0) - p);
    vec3 lit = vec3(0.05, 0.05, 0.08);
    for (int i = 0; i < 8; i++) {
        float angle = float(i) * 0.785398;
        vec3 position = vec3(cos(angle) * 0.9, 0.3 + 0.1 * float(i), sin(angle) * 0.9);
        vec3 toLight = position - p;
        float distance2 = dot(toLight, toLight);
        if (distance2 < 1.2) {
            vec3 l = toLight * inversesqrt(distance2);
            float falloff = 1.0 - distance2 / 1.2;
            float diffuse = max(dot(n, l), 0.0);
            float specular = pow(max(dot(n, normalize(l + view)), 0.0), 16.0);
            vec3 tint = vec3(0.5 + 0.5 * cos(angle), 0.5 + 0.5 * sin(angle), 0.6);
            lit += (diffuse + specular) * falloff * falloff * tint;
        }
    }
    o_color = vec4(lit * v_color.rgb * g_colorModifier, v_color.a);
}

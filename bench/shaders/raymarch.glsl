#version 330 core
// The same maths as raymarch.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

float Distance(vec3 q)
{
    float sphere = length(q - vec3(0.0, 0.2, 3.0)) - 1.0;
    float plane = q.y + 1.0 + 0.1 * sin(q.x * 3.0) * sin(q.z * 3.0);
    return min(sphere, plane);
}

void main()
{
    vec2 uv = v_color.rg * 2.0 - 1.0;
    vec3 origin = vec3(0.0, 0.0, -1.0);
    vec3 direction = normalize(vec3(uv, 1.5));
    float t = 0.0;
    float steps = 0.0;
    for (int i = 0; i < 48; i++) {
        float d = Distance(origin + direction * t);
        if (d < 0.001) break;
        t += d;
        steps += 1.0;
        if (t > 20.0) break;
    }
    vec3 q = origin + direction * t;
    float e = 0.002;
    vec3 n = normalize(vec3(Distance(q + vec3(e, 0.0, 0.0)) - Distance(q - vec3(e, 0.0, 0.0)),
                            Distance(q + vec3(0.0, e, 0.0)) - Distance(q - vec3(0.0, e, 0.0)),
                            Distance(q + vec3(0.0, 0.0, e)) - Distance(q - vec3(0.0, 0.0, e))));
    float light = max(dot(n, normalize(vec3(0.6, 0.8, -0.4))), 0.0);
    float fog = exp(-0.08 * t);
    vec3 rgb = (0.15 + 0.85 * light) * fog * vec3(1.0, 0.9, 0.7) + steps / 48.0 * vec3(0.2, 0.3, 0.5);
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

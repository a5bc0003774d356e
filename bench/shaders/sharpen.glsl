#version 330 core
// The same maths as sharpen.hlsl, for the OpenGL peer.
in vec4 v_color;
out vec4 o_color;
uniform vec3 g_colorModifier;

float Pattern(vec2 q)
{
    return sin(q.x * 7.0) * cos(q.y * 5.0) + 0.5 * sin((q.x + q.y) * 11.0);
}

void main()
{
    vec2 p = v_color.rg * 4.0 + v_color.b;
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = -4; i <= 4; i++) {
        float t = float(i);
        float w = exp(-t * t / 8.0);
        float v = Pattern(p + vec2(t * 0.03, t * 0.02));
        sum += w * vec3(v, v * v, abs(v));
        weights += w;
    }
    vec3 mean = sum / weights;
    float centre = Pattern(p);
    float sharpened = centre + 1.5 * (centre - mean.x);
    vec3 curve = pow(clamp(0.5 + 0.5 * vec3(sharpened, mean.x, centre), 0.0, 1.0), vec3(0.8, 1.2, 2.2));
    vec3 rgb = curve * (1.0 + 0.3 * log(1.0 + mean.y + mean.z));
    o_color = vec4(rgb * v_color.rgb * g_colorModifier, v_color.a);
}

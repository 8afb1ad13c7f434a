#version 450
#include "common.glsl"

layout(location = 0) flat in vec4 bounds;
layout(location = 1) flat in vec4 clip;
layout(location = 2) flat in vec4 color;
layout(location = 3) flat in vec4 radii;
layout(location = 4) flat in float sigma;
layout(location = 5) flat in vec4 hidden;
layout(location = 0) out vec4 out_color;

const float PI = 3.14159265;

float gaussian(float x, float sigma)
{
    return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma);
}

// A polynomial approximation of erf, good to about 5e-4: plenty for 8-bit output.
vec2 erf_approx(vec2 x)
{
    vec2 s = sign(x);
    vec2 a = abs(x);
    vec2 t = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    t *= t;
    return s - s / (t * t);
}

// Coverage of the blurred row at height `y` of a rounded box, integrated along x in closed form.
float blur_along_x(float x, float y, float sigma, float corner, vec2 half_size)
{
    float delta = min(half_size.y - corner - abs(y), 0.0);
    float curved = half_size.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
    vec2 integral = 0.5 + 0.5 * erf_approx((x + vec2(-curved, curved)) * (sqrt(0.5) / sigma));
    return integral.y - integral.x;
}

void main()
{
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, clip)) discard;
    // Whatever is drawn here is painted over whole: spare the blur.
    if (!outside_clip(point, hidden)) discard;

    float alpha;
    if (sigma <= 0.0) {
        alpha = clamp(0.5 - rounded_rect_distance(point, bounds, radii), 0.0, 1.0);
    } else {
        vec2 half_size = bounds.zw * 0.5;
        vec2 center = bounds.xy + half_size;
        vec2 p = point - center;
        float corner = min(corner_radius(point, center, radii), min(half_size.x, half_size.y));
        // The vertical direction is integrated numerically over the Gaussian's support.
        float low = p.y - half_size.y;
        float high = p.y + half_size.y;
        float start = clamp(-3.0 * sigma, low, high);
        float end = clamp(3.0 * sigma, low, high);
        float step_size = (end - start) / 4.0;
        float y = start + step_size * 0.5;
        alpha = 0.0;
        for (int i = 0; i < 4; ++i) {
            alpha += blur_along_x(p.x, p.y - y, sigma, corner, half_size) * gaussian(y, sigma) * step_size;
            y += step_size;
        }
    }
    out_color = premultiply(color) * alpha;
}

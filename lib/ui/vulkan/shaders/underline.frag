#version 450
#include "common.glsl"

layout(location = 0) flat in vec4 bounds;
layout(location = 1) flat in vec4 clip;
layout(location = 2) flat in vec4 color;
layout(location = 3) flat in vec4 style; // x: 1 for wavy, y: stroke thickness of a wavy line
layout(location = 0) out vec4 out_color;

const float PI = 3.14159265;

void main()
{
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, clip)) discard;
    float alpha = 1.0;
    if (style.x > 0.0) {
        float amplitude = bounds.w * 0.5;
        float period = max(bounds.w * 4.0, 4.0);
        float frequency = 2.0 * PI / period;
        float x = point.x - bounds.x;
        float middle = bounds.y + amplitude;
        float wave = middle + amplitude * sin(x * frequency);
        float slope = amplitude * frequency * cos(x * frequency);
        // Vertical distance over the curve's slope approximates the distance to the curve.
        float distance = abs(point.y - wave) / sqrt(1.0 + slope * slope);
        alpha = clamp(style.y * 0.5 - distance + 0.5, 0.0, 1.0);
    }
    out_color = premultiply(color) * alpha;
}

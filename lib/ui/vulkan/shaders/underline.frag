#version 450
#include "common.glsl"

struct Underline {
    vec4 bounds;
    vec4 clip;
    vec4 color;
    vec4 style; // x: 1 for wavy, y: stroke thickness of a wavy line
};
layout(std430, set = 0, binding = 0) readonly buffer Underlines { Underline underlines[]; };

layout(location = 0) flat in uint instance;
layout(location = 0) out vec4 out_color;

const float PI = 3.14159265;

void main()
{
    Underline line = underlines[instance];
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, line.clip)) discard;
    float alpha = 1.0;
    if (line.style.x > 0.0) {
        float amplitude = line.bounds.w * 0.5;
        float period = max(line.bounds.w * 4.0, 4.0);
        float frequency = 2.0 * PI / period;
        float x = point.x - line.bounds.x;
        float middle = line.bounds.y + amplitude;
        float wave = middle + amplitude * sin(x * frequency);
        float slope = amplitude * frequency * cos(x * frequency);
        // Vertical distance over the curve's slope approximates the distance to the curve.
        float distance = abs(point.y - wave) / sqrt(1.0 + slope * slope);
        alpha = clamp(line.style.y * 0.5 - distance + 0.5, 0.0, 1.0);
    }
    out_color = premultiply(line.color) * alpha;
}

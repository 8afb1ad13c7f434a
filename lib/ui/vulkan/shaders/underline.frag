#version 450
#include "common.glsl"

layout(location = 0) flat in vec4 bounds;
layout(location = 1) flat in vec4 clip;
layout(location = 2) flat in vec4 color;
// x: 1 for wavy; y: stroke thickness; z: pattern of a straight line (0 single, 1 double, 2 dotted,
// 3 dashed)
layout(location = 3) flat in vec4 style;
layout(location = 0) out vec4 out_color;

const float PI = 3.14159265;

void main()
{
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, clip)) discard;
    float alpha = 1.0;
    float x = point.x - bounds.x;
    float stroke = max(style.y, 1.0);
    if (style.x > 0.0) {
        float amplitude = bounds.w * 0.5;
        float period = max(bounds.w * 4.0, 4.0);
        float frequency = 2.0 * PI / period;
        float middle = bounds.y + amplitude;
        float wave = middle + amplitude * sin(x * frequency);
        float slope = amplitude * frequency * cos(x * frequency);
        // Vertical distance over the curve's slope approximates the distance to the curve.
        float distance = abs(point.y - wave) / sqrt(1.0 + slope * slope);
        alpha = clamp(style.y * 0.5 - distance + 0.5, 0.0, 1.0);
    } else if (style.z > 0.5 && style.z < 1.5) {
        // Double: a stroke at the top and one at the bottom, the gap between them left empty.
        float y = point.y - bounds.y;
        if (y >= stroke && y < bounds.w - stroke) discard;
    } else if (style.z > 1.5 && style.z < 2.5) {
        // Dotted: square dots a stroke apart, at least two pixels wide so they stay visible.
        float dot = max(stroke, 2.0);
        if (mod(x, 2.0 * dot) >= dot) discard;
    } else if (style.z > 2.5) {
        // Dashed: dashes three times as long as the gaps, which grow with the stroke.
        float gap = max(2.0 * stroke, 3.0);
        if (mod(x, 4.0 * gap) >= 3.0 * gap) discard;
    }
    out_color = premultiply(color) * alpha;
}

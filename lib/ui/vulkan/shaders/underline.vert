#version 450
#include "common.glsl"

// A record: bounds, clip, colour, style (x: 1 for wavy, y: stroke thickness of a wavy line).
const int underline_size = 4;

layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 color;
layout(location = 3) flat out vec4 style;

void main()
{
    bounds = record_field(underline_size, 0);
    clip = record_field(underline_size, 1);
    color = record_field(underline_size, 2);
    style = record_field(underline_size, 3);
    // A wavy stroke reaches half its thickness beyond the oscillation.
    float margin = style.x > 0.0 ? style.y : 0.0;
    vec4 extent = vec4(bounds.x, bounds.y - margin, bounds.z, bounds.w + 2.0 * margin);
    gl_Position = to_clip_space(extent.xy + unit_vertex() * extent.zw);
}

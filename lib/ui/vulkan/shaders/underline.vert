#version 450
#include "common.glsl"

struct Underline {
    vec4 bounds;
    vec4 clip;
    vec4 color;
    vec4 style; // x: 1 for wavy, y: stroke thickness of a wavy line
};
layout(std430, set = 0, binding = 0) readonly buffer Underlines { Underline underlines[]; };

layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 color;
layout(location = 3) flat out vec4 style;

void main()
{
    Underline line = underlines[primitive_index()];
    bounds = line.bounds;
    clip = line.clip;
    color = line.color;
    style = line.style;
    // A wavy stroke reaches half its thickness beyond the oscillation.
    float margin = line.style.x > 0.0 ? line.style.y : 0.0;
    vec4 extent = vec4(line.bounds.x, line.bounds.y - margin, line.bounds.z, line.bounds.w + 2.0 * margin);
    gl_Position = to_clip_space(extent.xy + unit_vertex() * extent.zw);
}

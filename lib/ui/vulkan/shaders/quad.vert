#version 450
#include "common.glsl"

struct Quad {
    vec4 bounds;
    vec4 clip;
    vec4 background;
    vec4 border_color;
    vec4 border_widths; // top, right, bottom, left
    vec4 radii;
};
layout(std430, set = 0, binding = 0) readonly buffer Quads { Quad quads[]; };

// Per-instance values go to the fragments as flat inputs: reading the storage buffer once per
// vertex instead of once per fragment matters on software rasterisers.
layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 background;
layout(location = 3) flat out vec4 border_color;
layout(location = 4) flat out vec4 border_widths;
layout(location = 5) flat out vec4 radii;

void main()
{
    Quad quad = quads[primitive_index()];
    bounds = quad.bounds;
    clip = quad.clip;
    background = quad.background;
    border_color = quad.border_color;
    border_widths = quad.border_widths;
    radii = quad.radii;
    gl_Position = to_clip_space(quad.bounds.xy + unit_vertex() * quad.bounds.zw);
}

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

layout(location = 0) flat out uint instance;

void main()
{
    Quad quad = quads[gl_InstanceIndex];
    instance = gl_InstanceIndex;
    gl_Position = to_clip_space(quad.bounds.xy + unit_vertex() * quad.bounds.zw);
}

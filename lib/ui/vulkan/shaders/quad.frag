#version 450
#include "common.glsl"
#include "quad_shade.glsl"

layout(location = 0) out vec4 out_color;

void main()
{
    out_color = quad_color();
}

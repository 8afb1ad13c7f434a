#version 450
#include "common.glsl"
#include "quad_vertex.glsl"

void main()
{
    quad_vertex();
}

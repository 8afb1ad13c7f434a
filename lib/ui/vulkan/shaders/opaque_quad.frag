#version 450
#include "common.glsl"

// A plain rectangle of an opaque colour, wholly inside its content mask: every covered pixel takes
// the colour as it is. With no blending and no discard the rasteriser may skip what lies beneath.
// Not flat, so lavapipe draws the quad as one rectangle (see mono_sprite.frag): a colour the same at
// every corner interpolates to itself exactly.
layout(location = 2) noperspective in vec4 background_color;
layout(location = 0) out vec4 out_color;

void main()
{
    out_color = premultiply(background_color);
}

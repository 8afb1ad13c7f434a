#version 450
#include "common.glsl"

// A glyph on whole pixels at its tile's size (the renderer sends any other to the scaled glyph
// pipeline): every fragment's centre is a texel's centre, so the texel is read as it is, the value
// filtering would return there, without a software rasteriser's four reads and blend per fragment.
// Its mask cut the quad already (glyph.vert).
//
// No input is flat: lavapipe draws a pair of triangles that make a rectangle as one rectangle,
// each 4x4 block of pixels shaded once, only when the fragment shader has no flat input; else
// each triangle is shaded apart and the blocks along the diagonal twice. A value the same at
// every vertex interpolates to itself exactly (its slopes are zero), and the texel coordinate
// (whole and half texels, read whole below) lands in the same texel, so the pixels are the same.
layout(set = 1, binding = 0) uniform sampler2D sprite_texture;

layout(location = 0) noperspective in vec4 color; // premultiplied
layout(location = 1) noperspective in vec2 texel;
layout(location = 0) out vec4 out_color;

void main()
{
    out_color = color * texelFetch(sprite_texture, ivec2(texel), 0).r;
}

#version 450
#include "common.glsl"

// Shared by monochrome and polychrome sprites and images: where to draw, what to sample.
// A record: bounds, clip, colour (the tint of a monochrome sprite; x is the opacity of the
// others), tile (source texels: origin, size), radii (corner radii of images).
const int sprite_size = 5;

layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 color;
layout(location = 3) flat out vec4 radii;
layout(location = 4) out vec2 texel;

void main()
{
    bounds = record_field(sprite_size, 0);
    clip = record_field(sprite_size, 1);
    color = record_field(sprite_size, 2);
    vec4 tile = record_field(sprite_size, 3);
    radii = record_field(sprite_size, 4);
    vec2 corner = unit_vertex();
    texel = tile.xy + corner * tile.zw;
    gl_Position = to_clip_space(bounds.xy + corner * bounds.zw);
}

#version 450
#include "common.glsl"

// Shared by monochrome and polychrome sprites and images: where to draw, what to sample.
struct Sprite {
    vec4 bounds;
    vec4 clip;
    vec4 color;     // tint of a monochrome sprite; x is the opacity of the others
    vec4 tile;      // source texels: origin, size
    vec4 radii;     // corner radii of images
};
layout(std430, set = 0, binding = 0) readonly buffer Sprites { Sprite sprites[]; };

layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 color;
layout(location = 3) flat out vec4 radii;
layout(location = 4) out vec2 texel;

void main()
{
    Sprite sprite = sprites[primitive_index()];
    bounds = sprite.bounds;
    clip = sprite.clip;
    color = sprite.color;
    radii = sprite.radii;
    vec2 corner = unit_vertex();
    texel = sprite.tile.xy + corner * sprite.tile.zw;
    gl_Position = to_clip_space(sprite.bounds.xy + corner * sprite.bounds.zw);
}

#version 450
#define FIRST_FRAMES
#include "common.glsl"
#include "quad_shade.glsl"

// The quads and glyphs of a window's first frames (see first.vert): quad.frag's pixels, or
// mono_sprite.frag's.
layout(set = 1, binding = 0) uniform sampler2D sprite_texture;
layout(location = 6) noperspective in vec2 texel;
layout(location = 0) out vec4 out_color;

void main()
{
    if (globals.glyphs != 0u)
        out_color = background_color * texelFetch(sprite_texture, ivec2(texel), 0).r;
    else
        out_color = quad_color();
}

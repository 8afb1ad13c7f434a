#version 450
#include "common.glsl"
#include "sprite_common.glsl"

void main()
{
    if (outside_clip(gl_FragCoord.xy, clip)) discard;
    // Colour glyph bitmaps come premultiplied from the rasteriser.
    out_color = sample_texel() * color.x;
}

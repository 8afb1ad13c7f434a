#version 450
#include "common.glsl"
#include "sprite_common.glsl"

void main()
{
    Sprite sprite = sprites[instance];
    if (outside_clip(gl_FragCoord.xy, sprite.clip)) discard;
    // Colour glyph bitmaps come premultiplied from the rasteriser.
    out_color = sample_texel() * sprite.color.x;
}

#version 450
#include "common.glsl"
#include "sprite_common.glsl"

// A glyph drawn at another size than its tile's (a bitmap font's fixed strike, scaled): filtered.

void main()
{
    if (outside_clip(gl_FragCoord.xy, clip)) discard;
    out_color = premultiply(color) * sample_texel().r;
}

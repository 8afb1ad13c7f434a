#version 450
#include "common.glsl"
#include "sprite_common.glsl"

// A glyph on whole pixels at its tile's size (the renderer sends any other to the scaled glyph
// pipeline): every fragment's centre is a texel's centre, so the texel is read as it is, the value
// filtering would return there, without a software rasteriser's four reads and blend per fragment.
void main()
{
    if (outside_clip(gl_FragCoord.xy, clip)) discard;
    out_color = premultiply(color) * texelFetch(sprite_texture, ivec2(texel), 0).r;
}

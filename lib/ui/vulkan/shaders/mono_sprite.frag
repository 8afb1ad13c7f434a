#version 450
#include "common.glsl"
#include "sprite_common.glsl"

void main()
{
    if (outside_clip(gl_FragCoord.xy, clip)) discard;
    out_color = premultiply(color) * sample_texel().r;
}

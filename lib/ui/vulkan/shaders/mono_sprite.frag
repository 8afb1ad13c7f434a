#version 450
#include "common.glsl"
#include "sprite_common.glsl"

void main()
{
    Sprite sprite = sprites[instance];
    if (outside_clip(gl_FragCoord.xy, sprite.clip)) discard;
    out_color = premultiply(sprite.color) * sample_texel().r;
}

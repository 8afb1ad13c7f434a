#version 450
#include "common.glsl"
#include "sprite_common.glsl"

void main()
{
    Sprite sprite = sprites[instance];
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, sprite.clip)) discard;
    float alpha = clamp(0.5 - rounded_rect_distance(point, sprite.bounds, sprite.radii), 0.0, 1.0);
    out_color = premultiply(sample_texel()) * (alpha * sprite.color.x);
}

#version 450
#include "common.glsl"
#include "sprite_common.glsl"

void main()
{
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, clip)) discard;
    float alpha = clamp(0.5 - rounded_rect_distance(point, bounds, radii), 0.0, 1.0);
    out_color = premultiply(sample_texel()) * (alpha * color.x);
}

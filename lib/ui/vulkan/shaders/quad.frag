#version 450
#include "common.glsl"

struct Quad {
    vec4 bounds;
    vec4 clip;
    vec4 background;
    vec4 border_color;
    vec4 border_widths; // top, right, bottom, left
    vec4 radii;
};
layout(std430, set = 0, binding = 0) readonly buffer Quads { Quad quads[]; };

layout(location = 0) flat in uint instance;
layout(location = 0) out vec4 out_color;

void main()
{
    Quad quad = quads[instance];
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, quad.clip)) discard;

    float outer_alpha = clamp(0.5 - rounded_rect_distance(point, quad.bounds, quad.radii), 0.0, 1.0);
    vec4 background = premultiply(quad.background);
    vec4 color = background;
    vec4 widths = quad.border_widths;
    if (quad.border_color.a > 0.0 && any(greaterThan(widths, vec4(0.0)))) {
        vec4 inner = vec4(quad.bounds.xy + widths.wx,
                          max(quad.bounds.zw - vec2(widths.y + widths.w, widths.x + widths.z), 0.0));
        vec4 inner_radii = max(quad.radii - vec4(max(widths.w, widths.x), max(widths.x, widths.y),
                                                 max(widths.y, widths.z), max(widths.z, widths.w)),
                               0.0);
        float inner_alpha = inner.z > 0.0 && inner.w > 0.0
            ? clamp(0.5 - rounded_rect_distance(point, inner, inner_radii), 0.0, 1.0)
            : 0.0;
        vec4 border = premultiply(quad.border_color);
        vec4 border_over_background = border + background * (1.0 - border.a);
        color = mix(border_over_background, background, inner_alpha);
    }
    out_color = color * outer_alpha;
}

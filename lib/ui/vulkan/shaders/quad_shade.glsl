// A quad's pixels (quad.frag's), for the pipelines that draw quads.

layout(location = 0) flat in vec4 bounds;
layout(location = 1) flat in vec4 clip;
layout(location = 2) flat in vec4 background_color;
layout(location = 3) flat in vec4 border_color;
layout(location = 4) flat in vec4 border_widths; // top, right, bottom, left
layout(location = 5) flat in vec4 radii;

// The premultiplied colour of the fragment; discards it outside the content mask.
vec4 quad_color()
{
    vec2 point = gl_FragCoord.xy;
    if (outside_clip(point, clip)) discard;

    vec4 background = premultiply(background_color);
    bool has_border = border_color.a > 0.0 && any(greaterThan(border_widths, vec4(0.0)));
    // The common case, a plain rectangle, needs no distance at all.
    if (!has_border && all(equal(radii, vec4(0.0)))) {
        return background;
    }
    float outer_alpha = clamp(0.5 - rounded_rect_distance(point, bounds, radii), 0.0, 1.0);
    vec4 color = background;
    if (has_border) {
        vec4 widths = border_widths;
        vec4 inner = vec4(bounds.xy + widths.wx,
                          max(bounds.zw - vec2(widths.y + widths.w, widths.x + widths.z), 0.0));
        vec4 inner_radii = max(radii - vec4(max(widths.w, widths.x), max(widths.x, widths.y),
                                            max(widths.y, widths.z), max(widths.z, widths.w)),
                               0.0);
        float inner_alpha = inner.z > 0.0 && inner.w > 0.0
            ? clamp(0.5 - rounded_rect_distance(point, inner, inner_radii), 0.0, 1.0)
            : 0.0;
        vec4 border = premultiply(border_color);
        vec4 border_over_background = border + background * (1.0 - border.a);
        color = mix(border_over_background, background, inner_alpha);
    }
    return color * outer_alpha;
}

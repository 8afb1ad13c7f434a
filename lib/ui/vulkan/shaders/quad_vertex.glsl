// A quad's vertex (quad.vert's), for the pipelines that draw quads.

// A record: bounds, clip, background, border colour, border widths (top, right, bottom, left),
// radii.
const int quad_size = 6;

// Per-instance values go to the fragments as flat inputs: reading the record once per
// vertex instead of once per fragment matters on software rasterisers.
layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 background;
layout(location = 3) flat out vec4 border_color;
layout(location = 4) flat out vec4 border_widths;
layout(location = 5) flat out vec4 radii;

vec4 quad_position(vec4 quad_bounds)
{
    return to_clip_space(quad_bounds.xy + unit_vertex() * quad_bounds.zw);
}

void quad_vertex()
{
    bounds = record_field(quad_size, 0);
    clip = record_field(quad_size, 1);
    background = record_field(quad_size, 2);
    border_color = record_field(quad_size, 3);
    border_widths = record_field(quad_size, 4);
    radii = record_field(quad_size, 5);
    gl_Position = quad_position(bounds);
}

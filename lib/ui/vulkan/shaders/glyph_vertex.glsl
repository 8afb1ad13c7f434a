// A glyph's vertex (glyph.vert's), for the pipelines that draw glyphs at their tile's size on
// whole pixels. Its content mask is applied here, by cutting the quad, rather than by a test in
// every fragment: a shader that may discard stops a software rasteriser's cheaper paths, and the
// mask's four values no longer go to every fragment.
// A record (sprite.vert's): bounds, clip, colour, tile, radii (unused here).
const int sprite_size = 5;

// The vertex's position, with the glyph's premultiplied colour and the texel it reads there, from
// the record's first four fields.
vec4 glyph_vertex_of(vec4 glyph_bounds, vec4 glyph_clip, vec4 glyph_color, vec4 tile, out vec4 color,
                     out vec2 texel)
{
    vec2 corner = unit_vertex();
    vec2 position = glyph_bounds.xy + corner * glyph_bounds.zw;
    // The pixels whose centres a mask test keeps (centre >= origin, centre < origin + size) are
    // those from low up to, not including, high: whole pixels. The glyph's own edges lie on whole
    // pixels too, so the cut quad covers exactly the centres both keep.
    vec2 low = ceil(glyph_clip.xy - 0.5);
    vec2 high = ceil(glyph_clip.xy + glyph_clip.zw - 0.5);
    vec2 cut = min(max(position, low), high);
    // An uncut corner keeps the texel it had; a cut one moves along the tile as far as it moved
    // along the glyph.
    bvec2 moved = notEqual(cut, position);
    vec2 along = vec2(moved.x ? (cut.x - glyph_bounds.x) / glyph_bounds.z : corner.x,
                      moved.y ? (cut.y - glyph_bounds.y) / glyph_bounds.w : corner.y);
    texel = tile.xy + along * tile.zw;
    color = premultiply(glyph_color);
    return to_clip_space(cut);
}

vec4 glyph_vertex(out vec4 color, out vec2 texel)
{
    int first = primitive_index() * sprite_size;
    return glyph_vertex_of(record_at(first, 0), record_at(first, 1), record_at(first, 2), record_at(first, 3), color,
                           texel);
}

// Shared by every primitive's shaders. Coordinates are device pixels, origin top left.

layout(push_constant) uniform Globals {
    vec2 viewport_size;
#ifdef FIRST_FRAMES
    uint glyphs; // the draw's records are glyphs' (sprite.vert's), else quads'
#endif
} globals;

#ifdef VERTEX_SHADER
// Primitives are drawn as one triangle list of six vertices each rather than as instances:
// software rasterisers run the vertex stage per instance, so thousands of four-vertex instances
// cost far more than one long list. The draw's first vertex is six times the first record.
// Unsigned: the index is never negative, and a signed division and remainder cost a software
// driver's compiler the sign fix-ups besides.
int primitive_index()
{
    return int(uint(gl_VertexIndex) / 6u);
}

// The corner of the unit square for this vertex: triangles (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1).
vec2 unit_vertex()
{
    uint corner = uint(gl_VertexIndex) % 6u;
    return vec2(corner == 1u || corner == 4u || corner == 5u ? 1.0 : 0.0, corner >= 2u && corner != 4u ? 1.0 : 0.0);
}

// The primitives' records, as texels of four floats. Not a storage buffer: on a software device
// a storage buffer read at an index that differs between vertices is compiled into a loop over
// the vertices per float read, which made a third of the first frame's vertex stages' compile
// time; a texel fetch is one gather per four floats.
layout(set = 0, binding = 0) uniform samplerBuffer record_texels;

// Field `field` (a vec4) of this vertex's record, the records being `size` vec4s long.
vec4 record_field(int size, int field)
{
    return texelFetch(record_texels, primitive_index() * size + field);
}

// Field `field` of the record whose first texel is `first`.
vec4 record_at(int first, int field)
{
    return texelFetch(record_texels, first + field);
}

vec4 to_clip_space(vec2 position)
{
    return vec4(position / globals.viewport_size * 2.0 - 1.0, 0.0, 1.0);
}
#endif

// The fragment is outside the content mask (origin.xy, size.zw).
bool outside_clip(vec2 position, vec4 clip)
{
    return position.x < clip.x || position.y < clip.y || position.x >= clip.x + clip.z
        || position.y >= clip.y + clip.w;
}

// Radii are top-left, top-right, bottom-right, bottom-left.
float corner_radius(vec2 point, vec2 center, vec4 radii)
{
    if (point.x < center.x) return point.y < center.y ? radii.x : radii.w;
    return point.y < center.y ? radii.y : radii.z;
}

// Signed distance from `point` to a rounded rectangle (negative inside).
float rounded_rect_distance(vec2 point, vec4 bounds, vec4 radii)
{
    vec2 half_size = bounds.zw * 0.5;
    vec2 center = bounds.xy + half_size;
    float radius = min(corner_radius(point, center, radii), min(half_size.x, half_size.y));
    vec2 q = abs(point - center) - half_size + radius;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

vec4 premultiply(vec4 color)
{
    return vec4(color.rgb * color.a, color.a);
}

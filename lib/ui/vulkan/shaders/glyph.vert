#version 450
#include "common.glsl"

// A glyph drawn at its tile's size on whole pixels (mono_sprite.frag), from the records of
// sprite.vert. Its content mask is applied here, by cutting the quad, rather than by a test in
// every fragment: a shader that may discard stops a software rasteriser's cheaper paths, and the
// mask's four values no longer go to every fragment.
struct Sprite {
    vec4 bounds;
    vec4 clip;
    vec4 color;
    vec4 tile;
    vec4 radii;
};
layout(std430, set = 0, binding = 0) readonly buffer Sprites { Sprite sprites[]; };

layout(location = 0) noperspective out vec4 color; // premultiplied
layout(location = 1) noperspective out vec2 texel;

void main()
{
    Sprite sprite = sprites[primitive_index()];
    vec2 corner = unit_vertex();
    vec2 position = sprite.bounds.xy + corner * sprite.bounds.zw;
    // The pixels whose centres a mask test keeps (centre >= origin, centre < origin + size) are
    // those from low up to, not including, high: whole pixels. The glyph's own edges lie on whole
    // pixels too, so the cut quad covers exactly the centres both keep.
    vec2 low = ceil(sprite.clip.xy - 0.5);
    vec2 high = ceil(sprite.clip.xy + sprite.clip.zw - 0.5);
    vec2 cut = min(max(position, low), high);
    // An uncut corner keeps the texel it had; a cut one moves along the tile as far as it moved
    // along the glyph.
    bvec2 moved = notEqual(cut, position);
    vec2 along = vec2(moved.x ? (cut.x - sprite.bounds.x) / sprite.bounds.z : corner.x,
                      moved.y ? (cut.y - sprite.bounds.y) / sprite.bounds.w : corner.y);
    texel = sprite.tile.xy + along * sprite.tile.zw;
    color = premultiply(sprite.color);
    gl_Position = to_clip_space(cut);
}

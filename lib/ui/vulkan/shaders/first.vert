#version 450
#define FIRST_FRAMES
#include "common.glsl"
#include "quad_vertex.glsl"
#include "glyph_vertex.glsl"

// A window's first frames draw their quads and glyphs through this one pipeline (first.frag), a
// draw's kind given by `globals.glyphs`, until the two kinds' own pipelines are made: a software
// driver compiles each pipeline's stages before the first frame that draws with it, at a cost
// mostly per pipeline. The pixels are those of quad.vert and glyph.vert's pipelines.
// A glyph's colour goes as the quad's background, flat: the same at every vertex, it is the value
// glyph.vert's interpolates to.
layout(location = 6) noperspective out vec2 texel;

void main()
{
    // Both kinds' records begin with bounds, clip, colour and a fourth field (a quad's border
    // colour, a glyph's tile): read once for either, each read being a gather the driver
    // compiles apart.
    bool glyphs = globals.glyphs != 0u;
    int first = primitive_index() * (glyphs ? sprite_size : quad_size);
    vec4 fields[4] = vec4[4](record_at(first, 0), record_at(first, 1), record_at(first, 2), record_at(first, 3));
    bounds = fields[0];
    clip = fields[1];
    border_color = fields[3];
    if (glyphs) {
        gl_Position = glyph_vertex_of(fields[0], fields[1], fields[2], fields[3], background, texel);
        border_widths = radii = vec4(0.0);
    } else {
        background = fields[2];
        border_widths = record_at(first, 4);
        radii = record_at(first, 5);
        gl_Position = quad_position(bounds);
        texel = vec2(0.0);
    }
}

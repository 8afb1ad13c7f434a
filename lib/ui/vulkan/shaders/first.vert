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
    if (globals.glyphs != 0u) {
        gl_Position = glyph_vertex(background, texel);
        bounds = clip = border_color = border_widths = radii = vec4(0.0);
    } else {
        quad_vertex();
        texel = vec2(0.0);
    }
}

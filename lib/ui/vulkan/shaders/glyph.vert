#version 450
#include "common.glsl"
#include "glyph_vertex.glsl"

// A glyph drawn at its tile's size on whole pixels (mono_sprite.frag), from the records of
// sprite.vert.
layout(location = 0) noperspective out vec4 color; // premultiplied
layout(location = 1) noperspective out vec2 texel;

void main()
{
    gl_Position = glyph_vertex(color, texel);
}

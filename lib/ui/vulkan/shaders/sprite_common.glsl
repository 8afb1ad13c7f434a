layout(set = 1, binding = 0) uniform sampler2D sprite_texture;

// How the values that are the same at every corner of the sprite reach its fragments. `flat` by
// default; a shader may take them `noperspective` instead (see mono_sprite.frag).
#ifndef SPRITE_CONSTANT
#define SPRITE_CONSTANT flat
#endif
#ifndef SPRITE_TEXEL
#define SPRITE_TEXEL
#endif
layout(location = 0) SPRITE_CONSTANT in vec4 bounds;
layout(location = 1) SPRITE_CONSTANT in vec4 clip;
layout(location = 2) SPRITE_CONSTANT in vec4 color;
layout(location = 3) SPRITE_CONSTANT in vec4 radii;
layout(location = 4) SPRITE_TEXEL in vec2 texel;
layout(location = 0) out vec4 out_color;

vec4 sample_texel()
{
    return texture(sprite_texture, texel / vec2(textureSize(sprite_texture, 0)));
}

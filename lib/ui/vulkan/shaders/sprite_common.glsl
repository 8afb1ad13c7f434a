layout(set = 1, binding = 0) uniform sampler2D sprite_texture;

layout(location = 0) flat in vec4 bounds;
layout(location = 1) flat in vec4 clip;
layout(location = 2) flat in vec4 color;
layout(location = 3) flat in vec4 radii;
layout(location = 4) in vec2 texel;
layout(location = 0) out vec4 out_color;

vec4 sample_texel()
{
    return texture(sprite_texture, texel / vec2(textureSize(sprite_texture, 0)));
}

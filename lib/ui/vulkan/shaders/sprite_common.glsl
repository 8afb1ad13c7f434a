struct Sprite {
    vec4 bounds;
    vec4 clip;
    vec4 color;
    vec4 tile;
    vec4 radii;
};
layout(std430, set = 0, binding = 0) readonly buffer Sprites { Sprite sprites[]; };
layout(set = 1, binding = 0) uniform sampler2D sprite_texture;

layout(location = 0) flat in uint instance;
layout(location = 1) in vec2 texel;
layout(location = 0) out vec4 out_color;

vec4 sample_texel()
{
    return texture(sprite_texture, texel / vec2(textureSize(sprite_texture, 0)));
}

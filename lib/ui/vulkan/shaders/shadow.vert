#version 450
#include "common.glsl"

struct Shadow {
    vec4 bounds;
    vec4 clip;
    vec4 color;
    vec4 radii;
    vec4 blur;   // x: sigma
    vec4 hidden; // covered whole by what is painted next: origin, size
};
layout(std430, set = 0, binding = 0) readonly buffer Shadows { Shadow shadows[]; };

layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 color;
layout(location = 3) flat out vec4 radii;
layout(location = 4) flat out float sigma;
layout(location = 5) flat out vec4 hidden;

void main()
{
    Shadow shadow = shadows[primitive_index()];
    bounds = shadow.bounds;
    clip = shadow.clip;
    color = shadow.color;
    radii = shadow.radii;
    sigma = shadow.blur.x;
    hidden = shadow.hidden;
    // The blur reaches three sigmas past the shape.
    float margin = shadow.blur.x * 3.0;
    vec4 extent = vec4(shadow.bounds.xy - margin, shadow.bounds.zw + 2.0 * margin);
    gl_Position = to_clip_space(extent.xy + unit_vertex() * extent.zw);
}

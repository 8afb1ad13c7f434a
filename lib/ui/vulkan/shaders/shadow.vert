#version 450
#include "common.glsl"

// A record: bounds, clip, colour, radii, blur (x: sigma), hidden (covered whole by what is
// painted next: origin, size).
const int shadow_size = 6;

layout(location = 0) flat out vec4 bounds;
layout(location = 1) flat out vec4 clip;
layout(location = 2) flat out vec4 color;
layout(location = 3) flat out vec4 radii;
layout(location = 4) flat out float sigma;
layout(location = 5) flat out vec4 hidden;

void main()
{
    bounds = record_field(shadow_size, 0);
    clip = record_field(shadow_size, 1);
    color = record_field(shadow_size, 2);
    radii = record_field(shadow_size, 3);
    sigma = record_field(shadow_size, 4).x;
    hidden = record_field(shadow_size, 5);
    // The blur reaches three sigmas past the shape.
    float margin = sigma * 3.0;
    vec4 extent = vec4(bounds.xy - margin, bounds.zw + 2.0 * margin);
    gl_Position = to_clip_space(extent.xy + unit_vertex() * extent.zw);
}

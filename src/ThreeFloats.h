#pragma once

// Three floats, used as an RGB colour by the title screen and its tween.
struct ThreeFloats
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    ThreeFloats() = default;
    ThreeFloats(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    ThreeFloats operator+(const ThreeFloats& other) const { return {x + other.x, y + other.y, z + other.z}; }
    ThreeFloats operator*(float factor) const { return {x * factor, y * factor, z * factor}; }
    bool operator==(const ThreeFloats& other) const { return x == other.x && y == other.y && z == other.z; }
};

/*
 * Keeps one current transform and a list of saved copies. translate and scale update the affected
 * columns of the current matrix directly, while rotate builds a full matrix and hands it to
 * multiply. Since each operation lands on the right, translate(10, 0, 0) followed by scale(2, 2,
 * 1) takes x = 3 to 2 * 3 + 10 = 16; the reverse order gives 26.
 */
#include "drawing/MatrixStack.h"

#include <cmath>

MatrixStack::MatrixStack() : current(identity())
{
    saved.reserve(16);
}

MatrixStack::Matrix MatrixStack::identity()
{
    return {1, 0, 0, 0,
            0, 1, 0, 0,
            0, 0, 1, 0,
            0, 0, 0, 1};
}

MatrixStack::Matrix MatrixStack::orthographic(float l, float r, float b, float t)
{
    // Maps l to -1 and r to 1: with l = 0 and r = 800, x = 800 gives 2 - 1 = 1. l must differ from
    // r and b from t, or these divide by zero.
    return {2.0f / (r - l), 0, 0, -(r + l) / (r - l),
            0, 2.0f / (t - b), 0, -(t + b) / (t - b),
            0, 0, 1, 0,
            0, 0, 0, 1};
}

void MatrixStack::loadIdentity()
{
    current = identity();
}

void MatrixStack::multiply(const Matrix& m)
{
    // Column order: element (row, col) is at col * 4 + row.
    Matrix result;
    // Each sum reads a whole row of current, so the product is built aside and copied over at the
    // end.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += current[k * 4 + row] * m[col * 4 + k];
            result[col * 4 + row] = sum;
        }
    current = result;
}

void MatrixStack::translate(float x, float y, float z)
{
    // Only the translation column changes: c3 += c0 x + c1 y + c2 z.
    for (int row = 0; row < 4; ++row)
        current[12 + row] += current[row] * x + current[4 + row] * y + current[8 + row] * z;
}

void MatrixStack::scale(float x, float y, float z)
{
    for (int row = 0; row < 4; ++row)
    {
        current[row] *= x;
        current[4 + row] *= y;
        current[8 + row] *= z;
    }
}

void MatrixStack::rotate(float angle, float x, float y, float z)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    // Dividing by a zero length would fill the matrix with NaN.
    if (length == 0.0f)
    {
        x = 0.0f;
        y = 0.0f;
        z = 1.0f;
    }
    else
    {
        x /= length;
        y /= length;
        z /= length;
    }
    // angle is in radians; a quarter turn about z takes (1, 0) to (0, -1).
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float ic = 1.0f - c;

    // Standard rotation R (row-major rows below); stored in column order it is R transposed.
    Matrix m = {x * x * ic + c,     x * y * ic - z * s, x * z * ic + y * s, 0,
                y * x * ic + z * s, y * y * ic + c,     y * z * ic - x * s, 0,
                z * x * ic - y * s, z * y * ic + x * s, z * z * ic + c,     0,
                0,                  0,                  0,                  1};
    multiply(m);
}

void MatrixStack::push()
{
    saved.push_back(current);
}

void MatrixStack::pop()
{
    if (saved.empty())
    {
        current = identity();
        return;
    }
    current = saved.back();
    saved.pop_back();
}

void MatrixStack::clear()
{
    saved.clear();
}

#pragma once

#include <array>
#include <vector>

// The shader renderer's model-view transform: 16 floats in GL's column order (translation in
// elements 12 to 14). Every operation multiplies the current matrix on the right, as the
// fixed-function matrix calls do, so the last operation applies first to the vertices.
class MatrixStack
{
public:
    using Matrix = std::array<float, 16>;

    MatrixStack();

    const float* get() const { return current.data(); }
    const Matrix& matrix() const { return current; }

    void loadIdentity();
    void translate(float x, float y, float z);
    void scale(float x, float y, float z);
    // The transpose of the standard rotation about the normalised axis (a zero axis means z),
    // so the turn is by -angle.
    void rotate(float angle, float x, float y, float z);

    void push();
    void pop();      // identity when nothing is saved
    void clear();    // forget every saved copy

    static Matrix identity();
    // Orthographic projection in the shader renderer's row order (see the default vertex shader).
    static Matrix orthographic(float left, float right, float bottom, float top);

private:
    void multiply(const Matrix& m);

    Matrix current;
    std::vector<Matrix> saved;
};

#ifndef OSTREL_SOUND_FASTTANH_H
#define OSTREL_SOUND_FASTTANH_H

// tanh for the audio thread as a rational function (odd polynomial of degree 13 over an even one
// of degree 6, the minimax fit Eigen uses), within a few float ulps of std::tanh and far below a
// 16-bit sample step. No branches and no library call, so a loop over a block vectorises.
inline float fastTanh(float x)
{
    // Beyond this the rational function leaves [-1, 1] while tanh is 1 to float precision.
    const float limit = 7.90531110763549805f;
    x = x > limit ? limit : (x < -limit ? -limit : x);
    const float x2 = x * x;
    float p = -2.76076847742355e-16f;
    p = p * x2 + 2.00018790482477e-13f;
    p = p * x2 + -8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    p = p * x;
    float q = 1.19825839466702e-06f;
    q = q * x2 + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return p / q;
}

#endif

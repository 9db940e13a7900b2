#pragma once

#include "Tweener.h"

#include <cmath>

// A Tweener that eases in and out: the value follows half a cosine wave instead of a straight line.
template <typename T>
class STweener : public Tweener<T>
{
public:
    using Tweener<T>::Tweener;

    void update(float amount) override
    {
        if (!this->advance(amount))
            return;
        this->write(0.5f - 0.5f * std::cos(this->progress * 3.14159265f));
    }
};

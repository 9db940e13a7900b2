#pragma once

// Animates a value owned by someone else from start to end as progress runs from 0 to 1, writing
// the value on each step. A progress below 0 counts as waiting (the delay). T needs + and * float.
template <typename T>
class Tweener
{
public:
    Tweener() = default;
    Tweener(T* target_, const T& start_, const T& end_, float step_, float delay_ = 0.0f)
        : target(target_), start(start_), end(end_), progress(-delay_), step(step_), delay(delay_)
    {
    }
    virtual ~Tweener() = default;

    virtual void update(float amount)
    {
        if (!advance(amount))
            return;
        write(progress);
    }

    // Starts again from progress -delay with new ends.
    void restart(const T& newStart, const T& newEnd)
    {
        start = newStart;
        end = newEnd;
        progress = -delay;
    }

    T* target = nullptr;  // not owned
    T start{};
    T end{};
    float progress = 0.0f;
    float step = 0.0f;
    float delay = 0.0f;

protected:
    // Moves progress on; false while waiting.
    bool advance(float amount)
    {
        progress += step * amount;
        if (progress > 1.0f)
            progress = 1.0f;
        return progress >= 0.0f;
    }

    void write(float f)
    {
        if (target)
            *target = start * (1.0f - f) + end * f;
    }
};

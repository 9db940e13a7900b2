#pragma once

#include "drawing/Drawer.h"

#include <vector>

// The bursts of small discs shown at collisions. Each particle flies straight on, shrinks and
// fades, and is removed when its life runs out; fast ones die sooner.
class Particles
{
public:
    struct Particle
    {
        float x, y;
        float directionX, directionY;
        float speed;
        float life;
    };

    static constexpr int particlesPerBurst = 16;
    // Bursts also come from a peer, as fast as it sends: beyond this many live particles a burst
    // adds only what still fits, so a flood cannot grow the array (and the frame) without end.
    static constexpr size_t maxParticles = 4096;

    Particles();

    void setColour(const Colour& c) { colour = c; }
    // Appends a burst of particles at p, in random directions and at random speeds.
    void burst(const Point& p);
    void update();
    void draw(Drawer& drawer) const;

    const std::vector<Particle>& getParticles() const { return particles; }

    float minSpeed = 0.25f;
    float maxSpeed = 6.0f;
    Point force;
    Colour colour{1.0f, 1.0f, 1.0f};     // at full life
    Colour endColour{1.0f, 1.0f, 1.0f};  // at zero life

private:
    std::vector<Particle> particles;
};

#include "Particles.h"

#include "Random.h"

#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
}

Particles::Particles()
{
    // Allocated once, so that play never allocates.
    particles.reserve(maxParticles);
}

void Particles::burst(const Point& p)
{
    for (int i = 0; i < particlesPerBurst && particles.size() < maxParticles; ++i)
    {
        const float angle = randomFloat() * twoPi;
        const float speed = minSpeed + randomFloat() * (maxSpeed - minSpeed);
        particles.push_back({p.x, p.y, std::sin(angle), std::cos(angle), speed, 1.0f});
    }
}

void Particles::update()
{
    // Each particle moves on its own, so one pass that keeps the living ones in order does the
    // same as visiting them from the last and removing the dead.
    size_t kept = 0;
    for (size_t i = 0; i < particles.size(); ++i)
    {
        Particle p = particles[i];
        p.x += p.directionX * p.speed;
        p.y += p.directionY * p.speed;
        p.directionX += force.x;
        p.directionY += force.y;
        const float length = std::sqrt(p.directionX * p.directionX + p.directionY * p.directionY);
        if (length > 0.0f)
        {
            p.directionX /= length;
            p.directionY /= length;
        }
        p.life -= p.speed / (maxSpeed * maxSpeed) * 0.25f;
        if (p.life > 0.0f)
            particles[kept++] = p;
    }
    particles.resize(kept);
}

void Particles::draw(Drawer& drawer) const
{
    for (const Particle& p : particles)
    {
        const Colour c(endColour.r + (colour.r - endColour.r) * p.life, endColour.g + (colour.g - endColour.g) * p.life,
                       endColour.b + (colour.b - endColour.b) * p.life);
        drawer.drawImage(L"Blob", Point(p.x - 8.0f * p.life, p.y - 8.0f * p.life), Point(0.5f * p.life, 0.5f * p.life),
                         c, p.life);
    }
}

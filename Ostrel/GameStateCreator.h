#pragma once

#include "GameState.h"

#include <memory>

class Application;
class Sounder;

// Makes game states on demand. Each state type has one creator, a process-wide object that lives
// for the whole run; the application's registry only points to it.
class GameStateCreatorBase
{
public:
    virtual ~GameStateCreatorBase() = default;
    virtual std::shared_ptr<GameState> create(Application& application, std::shared_ptr<Sounder> sounder)
    {
        return nullptr;
    }
};

template <typename T>
class GameStateCreator : public GameStateCreatorBase
{
public:
    std::shared_ptr<GameState> create(Application& application, std::shared_ptr<Sounder> sounder) override
    {
        return std::make_shared<T>(application, std::move(sounder));
    }
};

/*
 * Gives states short calls that forward to the application, which must outlive them because only a
 * plain pointer is kept.
 */
#include "GameState.h"

#include "Application.h"

GameState::GameState(Application& application, std::shared_ptr<Sounder>) : app(&application)
{
}

void GameState::changeState(const std::wstring& name)
{
    app->changeState(name);
}

void GameState::quit()
{
    app->quit();
}

ResourceLists& GameState::getResourceLists()
{
    return app->getResourceLists();
}

const float* GameState::getDrawingAreaSize()
{
    return app->getDrawingAreaSize();
}

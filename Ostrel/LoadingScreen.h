#pragma once

#include "GameState.h"

#include <memory>

class Sounder;

// The first state of every game: loads the resource lists one item per frame behind a spiral of
// lit cells, fades out and changes to the start state. All its work happens in draw.
class LoadingScreen : public GameState
{
public:
    static constexpr int columns = 16;
    static constexpr int rows = 9;

    LoadingScreen(Application& application, std::shared_ptr<Sounder> sounder);

    void draw(const std::shared_ptr<Drawer>& drawer, float interpolation) override;
    std::wstring getName() override { return L"LoadingScreen"; }

    // Background, lit, unlit and fade colour, red, green and blue each.
    void setColours(float backgroundR, float backgroundG, float backgroundB, float litR, float litG, float litB,
                    float unlitR, float unlitG, float unlitB, float fadeR, float fadeG, float fadeB);

    int getTotalItems() const { return totalItems; }
    int getLoadedItems() const { return loadedItems; }
    int getPhase() const { return phase; }
    float getSpiralPosition() const { return spiralPosition; }
    float getFade() const { return fade; }
    const float* getCells() const { return cells; }

private:
    void countItems();
    void loadStep(Drawer& drawer);
    void nextList();
    bool listHasItems(int list) const;
    int firstFolderWithEntries(const std::vector<std::wstring>& folders, int from) const;
    void spiralStep(float progress);

    int totalItems = 0;
    int loadedItems = 0;
    int phase = 7;
    int itemIndex = 0;
    int fileIndex = 0;
    std::shared_ptr<Sounder> sounder;
    Colour backgroundColour{0.0f, 0.0f, 0.0f};
    Colour litColour{1.0f, 0.5f, 0.5f};
    Colour unlitColour{0.0f, 0.0f, 1.0f};
    Colour fadeColour{0.0f, 0.0f, 0.0f};
    float cells[columns * rows] = {};
    float spiralPosition = 0.0f;
    float fade = 0.0f;
};

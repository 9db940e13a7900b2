/*
 * Shows progress while it hands atlases, images, shaders, fonts and sounds to the drawer and the
 * sounder, one item per draw call. The first draw counts the items and picks the first list that
 * has any; each step then loads the item at the current indices and moves them on, past empty
 * lists and folders. The share of loaded items drives a spiral over the cell grid, whose cells dim
 * with each frame and each spiral step. Once the count is complete, a growing fade value stops the
 * loading and ends in the change of state.
 */
#include "LoadingScreen.h"

#include "Application.h"
#include "ResourceLists.h"
#include "helper/FilePath.h"
#include "sound/Sounder.h"
#include "SDL2.0Backend/SDL2.0ImageLoader.h"
#include "drawing/SingleImage.h"
#include "drawing/TextureAtlas.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float fadeStep = 0.02f;
constexpr float spiralStepSize = 0.02f;
// Brightness runs from 0 to 1, so a fully lit cell goes dark after about fifty of these
// reductions.
constexpr float cellDecay = 0.02f;
constexpr float pi = 3.1415927f;
// At the end of the spiral this reaches columns 3 to 12 (8 - 4.41 = 3.59, 8 + 4.41 = 12.41) and
// rows 0 to 8 (0.09 to 8.91).
constexpr float spiralRadius = 4.41f;

// The values are the loading order, which nextList follows by adding one. The phase member starts
// at 7, so Done must keep that value: countItems reads it as "no list chosen yet".
enum Phase
{
    Atlases = 0,
    SingleImages = 1,
    ImageFolders = 2,
    Shaders = 3,
    Fonts = 4,
    SoundFiles = 5,
    SoundFolders = 6,
    Done = 7
};
}

// The base is initialised before the member, so it gets a copy and only then is the parameter
// moved from.
LoadingScreen::LoadingScreen(Application& application, std::shared_ptr<Sounder> sounder_)
    : GameState(application, sounder_), sounder(std::move(sounder_))
{
}

void LoadingScreen::setColours(float backgroundR, float backgroundG, float backgroundB, float litR, float litG,
                               float litB, float unlitR, float unlitG, float unlitB, float fadeR, float fadeG,
                               float fadeB)
{
    backgroundColour = Colour(backgroundR, backgroundG, backgroundB);
    litColour = Colour(litR, litG, litB);
    unlitColour = Colour(unlitR, unlitG, unlitB);
    fadeColour = Colour(fadeR, fadeG, fadeB);
}

void LoadingScreen::draw(const std::shared_ptr<Drawer>& drawer, float)
{
    const float* area = drawer->getSize();
    const Point size(area[0], area[1]);

    // True on the first frame only, as each frame after it finds at least one item counted as
    // loaded.
    if (loadedItems <= 0)
        countItems();

    drawer->fillRect(Point(0.0f, 0.0f), size, backgroundColour, 1.0f);

    const float cellWidth = size.x / columns;
    const float cellHeight = size.y / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            // One brightness sets size, colour mix and opacity: at 0.5 the cell is drawn at half
            // width and height around its centre, halfway between the two colours. The reference
            // lets the decay below write back to the grid.
            float& v = cells[r * columns + c];
            const Point cellSize(cellWidth * v, cellHeight * v);
            const Point centre((c + 0.5f) * cellWidth, (r + 0.5f) * cellHeight);
            const Colour colour(unlitColour.r * (1.0f - v) + litColour.r * v,
                                unlitColour.g * (1.0f - v) + litColour.g * v,
                                unlitColour.b * (1.0f - v) + litColour.b * v);
            drawer->fillRect(Point(centre.x - cellSize.x * 0.5f, centre.y - cellSize.y * 0.5f), cellSize, colour, v);
            if (v > 0.0f)
            {
                v -= cellDecay;
                if (v < 0.0f)
                    v = 0.0f;
            }
        }

    // Loading runs only while the fade has not begun; the frame that loads the last item also
    // draws the first fade step.
    if (fade <= 0.0f)
    {
        loadStep(*drawer);
        ++loadedItems;
        if (loadedItems >= totalItems)
            fade += fadeStep;
        const float progress = static_cast<float>(loadedItems) / static_cast<float>(totalItems);
        // One item can need several steps: with 10 items the first moves progress to 0.1, about
        // five steps of 0.02. The loop ends because spiralStep stops exactly at progress.
        while (progress > spiralPosition)
            spiralStep(progress);
    }

    if (fade > 0.0f)
    {
        drawer->fillRect(Point(0.0f, 0.0f), size, fadeColour, fade);
        fade += fadeStep;
    }

    if (fade >= 1.0f)
    {
        // Destroys this screen: nothing may touch it afterwards.
        changeState(L"-start state-");
        return;
    }
}

// Adds up the lists in phase order. The phase is set by the first list that lifts the total above
// zero and is left alone after that, so loading starts at the first list with items.
void LoadingScreen::countItems()
{
    ResourceLists& lists = getResourceLists();
    totalItems = static_cast<int>(lists.atlases.size());
    if (totalItems > 0)
        phase = Atlases;
    totalItems += static_cast<int>(lists.singleImages.size());
    if (totalItems > 0 && phase == Done)
        phase = SingleImages;
    for (const std::wstring& folder : lists.imageFolders)
        totalItems += FilePath::getNumChildren(folder);
    if (totalItems > 0 && phase == Done)
        phase = ImageFolders;
    totalItems += static_cast<int>(lists.shaders.size());
    if (totalItems > 0 && phase == Done)
        phase = Shaders;
    totalItems += static_cast<int>(lists.fonts.size());
    if (totalItems > 0 && phase == Done)
        phase = Fonts;
    totalItems += static_cast<int>(lists.soundFiles.size());
    if (totalItems > 0 && phase == Done)
        phase = SoundFiles;
    for (const std::wstring& folder : lists.soundFolders)
        totalItems += FilePath::getNumChildren(folder);
    if (totalItems > 0 && phase == Done)
        phase = SoundFolders;

    itemIndex = 0;
    fileIndex = 0;
    // Empty folders hold no item: start a folder list at its first folder with entries.
    if (phase == ImageFolders)
        itemIndex = firstFolderWithEntries(lists.imageFolders, 0);
    else if (phase == SoundFolders)
        itemIndex = firstFolderWithEntries(lists.soundFolders, 0);

    // With nothing to load, the counters are set to 1 and the fade starts at once, so draw skips
    // both loadStep and the division by totalItems.
    if (phase == Done)
    {
        loadedItems = totalItems = 1;
        fade += fadeStep;
    }
}

// Returns the number of folders when none from this index on has entries; callers treat that as
// the end of the list.
int LoadingScreen::firstFolderWithEntries(const std::vector<std::wstring>& folders, int from) const
{
    int index = from;
    while (index < static_cast<int>(folders.size()) && FilePath::getNumChildren(folders[index]) == 0)
        ++index;
    return index;
}

// A list holding only empty folders counts as empty; otherwise nextList would stop there with a
// folder index past the end. It goes through app because getResourceLists is not const.
bool LoadingScreen::listHasItems(int list) const
{
    ResourceLists& lists = app->getResourceLists();
    switch (list)
    {
    case Atlases: return !lists.atlases.empty();
    case SingleImages: return !lists.singleImages.empty();
    case ImageFolders: return firstFolderWithEntries(lists.imageFolders, 0) < static_cast<int>(lists.imageFolders.size());
    case Shaders: return !lists.shaders.empty();
    case Fonts: return !lists.fonts.empty();
    case SoundFiles: return !lists.soundFiles.empty();
    case SoundFolders: return firstFolderWithEntries(lists.soundFolders, 0) < static_cast<int>(lists.soundFolders.size());
    default: return false;
    }
}

void LoadingScreen::nextList()
{
    ResourceLists& lists = getResourceLists();
    itemIndex = 0;
    fileIndex = 0;
    // After Atlases (0), with no single images and only empty image folders, this passes 1 and 2
    // and stops at Shaders (3) if there are any.
    int next = phase + 1;
    while (next < Done && !listHasItems(next))
        ++next;
    phase = next;
    if (phase == ImageFolders)
        itemIndex = firstFolderWithEntries(lists.imageFolders, 0);
    else if (phase == SoundFolders)
        itemIndex = firstFolderWithEntries(lists.soundFolders, 0);
}

// Loads exactly one item and advances the indices before returning, so they are valid at the next
// call or the phase is Done. The list accesses have no range check and rely on this.
void LoadingScreen::loadStep(Drawer& drawer)
{
    ResourceLists& lists = getResourceLists();
    switch (phase)
    {
    case Atlases:
    {
        const TextureAtlas& atlas = *lists.atlases[itemIndex];
        ImageData image = SDL2_0ImageLoader::loadFromMemory(atlas.data, atlas.dataSize);
        drawer.loadTextureAtlas(image.pixels, image.width, image.height, atlas);
        if (++itemIndex >= static_cast<int>(lists.atlases.size()))
            nextList();
        break;
    }
    case SingleImages:
    {
        const SingleImage& single = *lists.singleImages[itemIndex];
        ImageData image = SDL2_0ImageLoader::loadFromMemory(single.data, single.dataSize);
        drawer.loadSingleImage(image.pixels, image.width, image.height, single.getName());
        if (++itemIndex >= static_cast<int>(lists.singleImages.size()))
            nextList();
        break;
    }
    case ImageFolders:
    case SoundFolders:
    {
        const std::vector<std::wstring>& folders = phase == ImageFolders ? lists.imageFolders : lists.soundFolders;
        const std::wstring& folder = folders[itemIndex];
        const std::wstring path = FilePath::getChildAt(folder, fileIndex);
        if (phase == ImageFolders)
        {
            ImageData image = SDL2_0ImageLoader::loadFromFile(path);
            drawer.loadSingleImage(image.pixels, image.width, image.height, FilePath::getFileNameWithoutExtension(path));
        }
        else if (sounder)
            sounder->addSoundFile(lists.loadSoundFile(path));
        if (++fileIndex >= FilePath::getNumChildren(folder))
        {
            fileIndex = 0;
            // With folders of 2, 0 and 1 entries, finishing the first moves the index from 0
            // straight to 2.
            itemIndex = firstFolderWithEntries(folders, itemIndex + 1);
            if (itemIndex >= static_cast<int>(folders.size()))
                nextList();
        }
        break;
    }
    case Shaders:
    {
        const ResourceLists::ShaderDefinition& shader = *lists.shaders[itemIndex];
        drawer.loadShader(shader.vertexSource, shader.fragmentSource, shader.name);
        if (++itemIndex >= static_cast<int>(lists.shaders.size()))
            nextList();
        break;
    }
    case Fonts:
    {
        const ResourceLists::Font& font = *lists.fonts[itemIndex];
        drawer.loadFont(FilePath::getFileNameWithoutExtension(font.filePath), font.size, font.name);
        if (++itemIndex >= static_cast<int>(lists.fonts.size()))
            nextList();
        break;
    }
    case SoundFiles:
    {
        // Without a sounder the file is skipped but the index still advances, so the item counts
        // towards progress.
        if (sounder)
            sounder->addSoundFile(lists.loadSoundFile(lists.soundFiles[itemIndex]));
        if (++itemIndex >= static_cast<int>(lists.soundFiles.size()))
            nextList();
        break;
    }
    default:
        break;
    }
}

void LoadingScreen::spiralStep(float progress)
{
    spiralPosition += spiralStepSize;
    if (spiralPosition > progress)
        spiralPosition = progress;
    // The whole spiral makes four turns. At position 0.5 two are done: the sine is about 0 and the
    // cosine 1, which gives column 8 and row 6 (2.205 + 4.5).
    const float angle = spiralPosition * 2.0f * pi * 4.0f;
    // Within the grid for every position up to 1; held there should the progress ever overshoot.
    const int column = std::clamp(static_cast<int>(std::sin(angle) * spiralPosition * spiralRadius + 8.0f), 0, columns - 1);
    const int row = std::clamp(static_cast<int>(std::cos(angle) * spiralPosition * spiralRadius + 4.5f), 0, rows - 1);
    cells[row * columns + column] = 1.0f;
    auto brighten = [this](int r, int c) {
        float& v = cells[r * columns + c];
        v += 0.5f;
        if (v > 1.0f)
            v = 1.0f;
    };
    // The four neighbours gain half brightness, capped at 1; these checks keep the writes inside
    // the grid at its edges.
    if (row >= 1)
        brighten(row - 1, column);
    if (row <= rows - 2)
        brighten(row + 1, column);
    if (column >= 1)
        brighten(row, column - 1);
    if (column <= columns - 2)
        brighten(row, column + 1);
    // Dimming per step, besides the dimming per frame in draw, keeps a trail visible when one item
    // advances the spiral by many steps. It includes the cell just lit, which ends the step at
    // 0.98.
    for (float& v : cells)
        if (v > 0.0f)
        {
            v -= cellDecay;
            if (v < 0.0f)
                v = 0.0f;
        }
}

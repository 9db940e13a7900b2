#pragma once

#include "sound/SoundFileLoader.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class SingleImage;
class TextureAtlas;

// What the loading screen loads before the start state, in this order of lists. The game's
// addResources hook fills the lists while the application is constructed; it only creates the
// resource objects, the loading screen loads them once the drawer exists.
class ResourceLists
{
public:
    struct ShaderDefinition
    {
        std::wstring name;
        std::wstring vertexSource;
        std::wstring fragmentSource;
    };

    struct Font
    {
        std::wstring filePath;  // the file name without folder and extension names the font
        float size = 0.0f;      // pixels
        std::wstring name;
    };

    // Registers the "ogg" loader, then runs the game's addResources hook.
    ResourceLists();

    // The loader registered for the path's extension; empty when there is none.
    std::shared_ptr<SoundFileLoader> loadSoundFile(const std::wstring& path);

    std::vector<std::shared_ptr<TextureAtlas>> atlases;
    std::vector<std::shared_ptr<SingleImage>> singleImages;
    std::vector<std::wstring> imageFolders;
    std::vector<std::shared_ptr<ShaderDefinition>> shaders;
    std::vector<std::shared_ptr<Font>> fonts;
    std::vector<std::wstring> soundFiles;
    std::vector<std::wstring> soundFolders;

    // File extension (without the dot, compared exactly) to its loader's creator (not owned).
    std::map<std::wstring, SoundFileLoader::Creator*> soundFileLoaders;
};

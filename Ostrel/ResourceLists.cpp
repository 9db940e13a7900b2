/*
 * Fills the resource lists at construction and picks sound loaders by file extension.
 */
#include "ResourceLists.h"

#include "AppSettings.h"
#include "helper/FilePath.h"
#include "sound/VorbisfileLoader.h"

ResourceLists::ResourceLists()
{
    // Static because the map keeps only a raw pointer to it.
    static VorbisfileLoader::Creator vorbisLoader;
    soundFileLoaders.emplace(L"ogg", &vorbisLoader);
    addResources(*this);
}

std::shared_ptr<SoundFileLoader> ResourceLists::loadSoundFile(const std::wstring& path)
{
    const auto found = soundFileLoaders.find(FilePath::getExtension(path));
    // A null creator counts as unregistered.
    if (found == soundFileLoaders.end() || !found->second)
        return nullptr;
    return found->second->create(path);
}

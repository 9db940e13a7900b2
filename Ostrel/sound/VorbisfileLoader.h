#ifndef OSTREL_SOUND_VORBISFILELOADER_H
#define OSTREL_SOUND_VORBISFILELOADER_H

#include <cstdint>
#include <memory>
#include <string>

#include <vorbis/vorbisfile.h>

#include "sound/SoundFileLoader.h"

// Streams an Ogg Vorbis file through libvorbisfile. The file stays open for the loader's life;
// a file that is missing or cannot be opened gives a closed loader that reads nothing.
class VorbisfileLoader : public SoundFileLoader
{
  public:
    class Creator : public SoundFileLoader::Creator
    {
      public:
        std::shared_ptr<SoundFileLoader> create(const std::wstring& path) override;
    };

    explicit VorbisfileLoader(const std::wstring& path);
    ~VorbisfileLoader() override;

    VorbisfileLoader(const VorbisfileLoader&) = delete;
    VorbisfileLoader& operator=(const VorbisfileLoader&) = delete;

    int read(float* buffer, std::int64_t& position, int bufferLength, int offset) override;
    std::int64_t getNumFrames() const override;
    int getSampleRate() const override;
    int getNumChannels() const override;
    std::wstring getName() const override;

  private:
    OggVorbis_File vorbisFile{};
    std::int64_t totalFrames = 0;
    int sampleRate = 44100;
    int numChannels = 2;
    bool open = false;
};

#endif

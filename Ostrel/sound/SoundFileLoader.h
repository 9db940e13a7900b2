#ifndef OSTREL_SOUND_SOUNDFILELOADER_H
#define OSTREL_SOUND_SOUNDFILELOADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A sound file decoded on demand. A sounder keeps the shared reference and its own play position
// and calls read() from its render, so one loader must not be used by two threads at once.
class SoundFileLoader
{
  public:
    // Made per file extension ("ogg" -> VorbisfileLoader::Creator). Creators are process-wide
    // objects; the registry that maps extensions to them only points to them.
    class Creator
    {
      public:
        virtual ~Creator() = default;
        virtual std::shared_ptr<SoundFileLoader> create(const std::wstring& path) = 0;
    };

    explicit SoundFileLoader(const std::wstring& path) : filePath(path) {}
    virtual ~SoundFileLoader() = default;

    // Decodes frames into buffer, from frame offset of the buffer up to bufferLength / channels
    // frames, starting at the file's frame position. position advances with every frame read and
    // returns to 0 at the end of the data. Returns the number of frames written.
    virtual int read(float* buffer, std::int64_t& position, int bufferLength, int offset) = 0;
    virtual std::int64_t getNumFrames() const = 0;
    virtual int getSampleRate() const = 0;
    virtual int getNumChannels() const = 0;
    // The file name without folder and extension.
    virtual std::wstring getName() const = 0;

  protected:
    // For loaders that keep decoded sample data in memory; the library's own loader streams.
    std::vector<float> samples;
    std::wstring filePath;
};

#endif

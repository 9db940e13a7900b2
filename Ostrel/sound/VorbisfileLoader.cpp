#include "sound/VorbisfileLoader.h"

#include "helper/DebugFile.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"

std::shared_ptr<SoundFileLoader> VorbisfileLoader::Creator::create(const std::wstring& path)
{
    return std::make_shared<VorbisfileLoader>(path);
}

VorbisfileLoader::VorbisfileLoader(const std::wstring& path) : SoundFileLoader(path)
{
    if (!FilePath::exists(path))
    {
        DEBUG_LOG("VorbisfileLoader: There was no file at: " << path);
        return;
    }
    std::string utf8Path;
    wstringToChar(path, utf8Path);
    if (ov_fopen(utf8Path.c_str(), &vorbisFile) != 0)
    {
        DEBUG_LOG("VorbisfileLoader: Could not open file: " << path);
        return;
    }
    const vorbis_info* info = ov_streams(&vorbisFile) > 0 ? ov_info(&vorbisFile, 0) : nullptr;
    if (info == nullptr)
    {
        DEBUG_LOG("VorbisfileLoader: No streams in file? " << path);
        ov_clear(&vorbisFile);
        return;
    }
    sampleRate = static_cast<int>(info->rate);
    numChannels = info->channels;
    const ogg_int64_t frames = ov_pcm_total(&vorbisFile, 0);
    totalFrames = frames > 0 ? frames : 0;
    open = true;
}

VorbisfileLoader::~VorbisfileLoader()
{
    if (open)
        ov_clear(&vorbisFile);
}

int VorbisfileLoader::read(float* buffer, std::int64_t& position, int bufferLength, int offset)
{
    if (!open || buffer == nullptr || bufferLength <= 0)
        return 0;
    // Frames in the buffer are at least stereo: a mono file fills the first sample of each frame
    // and leaves the second alone; a file with more channels is taken to fill that many per frame.
    const int stride = numChannels > 2 ? numChannels : 2;
    const int frames = bufferLength / stride;
    if (offset < 0 || offset >= frames)
        return 0;
    if (ov_pcm_seek(&vorbisFile, position) != 0)
    {
        position = 0;
        return 0;
    }

    int frame = offset;
    while (frame < frames)
    {
        float** pcm = nullptr;
        int stream = 0;
        const long got = ov_read_float(&vorbisFile, &pcm, frames - frame, &stream);
        // The end, a decoding error or the next chained stream: start again from the top next time.
        if (got <= 0 || stream != 0)
        {
            position = 0;
            break;
        }
        for (long i = 0; i < got; ++i, ++frame, ++position)
        {
            float* out = buffer + static_cast<std::size_t>(frame) * stride;
            out[0] = pcm[0][i];
            if (numChannels > 1)
                out[1] = pcm[1][i];
        }
    }
    return frame - offset;
}

std::int64_t VorbisfileLoader::getNumFrames() const
{
    return totalFrames;
}

int VorbisfileLoader::getSampleRate() const
{
    return sampleRate;
}

int VorbisfileLoader::getNumChannels() const
{
    return numChannels;
}

std::wstring VorbisfileLoader::getName() const
{
    return FilePath::getFileNameWithoutExtension(filePath);
}

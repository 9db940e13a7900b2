/*
 * Encodes short tones to Ogg Vorbis files in a temporary folder and reads them back through the
 * loader, comparing the samples with the sine they were made from. A read takes a position by
 * reference, a buffer size in samples and an offset in frames, and returns the number of frames
 * written. Buffers are filled with 9, far outside the tone's range of -0.5 to 0.5, so samples the
 * loader left alone can be told from decoded ones. The last tests cover files that can't be opened
 * and the choice of loader by file name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <vorbis/vorbisenc.h>

#include "ResourceLists.h"
#include "sound/VorbisfileLoader.h"

// The game hook ResourceLists runs; these tests add no resources.
void addResources(ResourceLists&) {}

namespace
{
constexpr double twoPi = 6.283185307179586;

// Encodes frames of a 441 Hz tone (right channel inverted) as Ogg Vorbis with libvorbisenc.
void writeTone(const std::string& path, int channels, long frames)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    vorbis_info info;
    vorbis_info_init(&info);
    ASSERT_EQ(vorbis_encode_init_vbr(&info, channels, 44100, 0.6f), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    ogg_packet header, headerComment, headerCode;
    // A Vorbis stream opens with these three packets in this order; a decoder can't start without
    // them.
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Flushing forces the headers out on pages of their own, since the first audio packet has to
    // begin on a fresh page.
    while (ogg_stream_flush(&stream, &page) != 0)
    {
        std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), file);
        std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), file);
    }

    long written = 0;
    bool endOfStream = false;
    while (!endOfStream)
    {
        // 10000 frames go in as nine chunks of 1024, one of 784 and then one of 0. That empty
        // write at vorbis_analysis_wrote is what marks the end of the input; without it no page
        // would carry the end flag and the loop would not finish.
        const long chunk = std::min(1024L, frames - written);
        if (chunk > 0)
        {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
            for (long i = 0; i < chunk; ++i)
            {
                // The phase counts from the start of the file, so the tone runs on smoothly across
                // chunks; one period is 100 frames.
                const float value = static_cast<float>(0.5 * std::sin(twoPi * 441.0 * (written + i) / 44100.0));
                buffer[0][i] = value;
                if (channels > 1)
                    buffer[1][i] = -value;
            }
            written += chunk;
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0)
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                {
                    std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), file);
                    std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), file);
                    if (ogg_page_eos(&page))
                        endOfStream = true;
                }
            }
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    std::fclose(file);
}

class VorbisfileLoaderTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so it needs a modifiable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "vorbis-XXXXXX").string();
        folder = mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::wstring path(const std::string& name) const { return (folder / name).wstring(); }

    std::filesystem::path folder;
};
} // namespace

TEST_F(VorbisfileLoaderTest, MonoFileFillsTheFirstSampleOfEachStereoFrame)
{
    writeTone((folder / "mono tone.ogg").string(), 1, 10000);
    VorbisfileLoader::Creator creator;
    const std::shared_ptr<SoundFileLoader> loader = creator.create(path("mono tone.ogg"));
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->getNumChannels(), 1);
    EXPECT_EQ(loader->getSampleRate(), 44100);
    EXPECT_EQ(loader->getNumFrames(), 10000);
    EXPECT_EQ(loader->getName(), L"mono tone");

    // 512 frames of stereo, with a guard after the buffer.
    std::vector<float> buffer(2 * 512 + 16, 9.0f);
    std::int64_t position = 1000;
    // The size counts samples over both channels: 1024 samples are 512 frames, and the position
    // moves from 1000 to 1512.
    EXPECT_EQ(loader->read(buffer.data(), position, 2 * 512, 0), 512);
    EXPECT_EQ(position, 1512);
    float peak = 0.0f;
    for (int frame = 0; frame < 512; ++frame)
    {
        ASSERT_NE(buffer[2 * frame], 9.0f);
        ASSERT_EQ(buffer[2 * frame + 1], 9.0f) << frame;
        peak = std::max(peak, std::fabs(buffer[2 * frame]));
        const double expected = 0.5 * std::sin(twoPi * 441.0 * (1000 + frame) / 44100.0);
        ASSERT_NEAR(buffer[2 * frame], expected, 0.05) << frame;
    }
    EXPECT_GT(peak, 0.4f);
    for (size_t i = 2 * 512; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 9.0f);
}

TEST_F(VorbisfileLoaderTest, StereoFileKeepsItsChannelsAndStopsAtTheEnd)
{
    writeTone((folder / "stereo.ogg").string(), 2, 6000);
    VorbisfileLoader loader(path("stereo.ogg"));
    ASSERT_EQ(loader.getNumChannels(), 2);
    ASSERT_EQ(loader.getNumFrames(), 6000);

    // From an offset within the buffer.
    std::vector<float> buffer(2 * 256, 9.0f);
    std::int64_t position = 300;
    // The offset leaves out 6 of the 256 frames, so 250 are read into the buffer from sample 12 on
    // and the position goes from 300 to 550.
    EXPECT_EQ(loader.read(buffer.data(), position, 2 * 256, 6), 250);
    EXPECT_EQ(position, 550);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(buffer[static_cast<size_t>(i)], 9.0f);
    for (int frame = 6; frame < 256; ++frame)
    {
        const double expected = 0.5 * std::sin(twoPi * 441.0 * (300 + frame - 6) / 44100.0);
        ASSERT_NEAR(buffer[2 * frame], expected, 0.05);
        ASSERT_NEAR(buffer[2 * frame + 1], -expected, 0.05);
    }

    // Past the end: the frames up to the end, and the position back at the start.
    std::vector<float> tail(2 * 1000, 9.0f);
    // Of the 1000 frames asked for, 100 are left in the file. The read doesn't wrap within one
    // call; it returns the short count and resets the position, so a looping caller has to read
    // again.
    position = 5900;
    EXPECT_EQ(loader.read(tail.data(), position, 2 * 1000, 0), 100);
    EXPECT_EQ(position, 0);
    EXPECT_NE(tail[2 * 99], 9.0f);
    EXPECT_EQ(tail[2 * 100], 9.0f);
    // And the next read starts from the beginning.
    EXPECT_EQ(loader.read(tail.data(), position, 2 * 10, 0), 10);
    EXPECT_EQ(position, 10);
    EXPECT_NEAR(tail[2 * 1], 0.5 * std::sin(twoPi * 441.0 / 44100.0), 0.05);
}

TEST_F(VorbisfileLoaderTest, MissingOrBrokenFilesGiveAClosedLoader)
{
    // Starts with the marker of an Ogg page but no valid page follows, so the first four bytes
    // alone don't give it away.
    std::ofstream(folder / "broken.ogg", std::ios::binary) << "OggS but not really a vorbis file";
    for (const char* name : {"missing.ogg", "broken.ogg"})
    {
        VorbisfileLoader loader(path(name));
        EXPECT_EQ(loader.getNumFrames(), 0) << name;
        std::vector<float> buffer(64, 9.0f);
        std::int64_t position = 0;
        EXPECT_EQ(loader.read(buffer.data(), position, 64, 0), 0) << name;
        EXPECT_EQ(buffer[0], 9.0f);
    }
    // The name comes from the path, so it is there even without a file.
    EXPECT_EQ(VorbisfileLoader(path("missing.ogg")).getName(), L"missing");
}

TEST_F(VorbisfileLoaderTest, ResourceListsOpenOggFilesWithTheVorbisLoader)
{
    writeTone((folder / "chime.ogg").string(), 2, 3000);
    ResourceLists lists;
    const std::shared_ptr<SoundFileLoader> loader = lists.loadSoundFile(path("chime.ogg"));
    ASSERT_NE(loader, nullptr);
    EXPECT_NE(dynamic_cast<VorbisfileLoader*>(loader.get()), nullptr);
    EXPECT_EQ(loader->getNumFrames(), 3000);
    EXPECT_EQ(loader->getName(), L"chime");
    // The copy holds the same valid Ogg data, so its refusal shows that the choice goes by the
    // extension.
    std::filesystem::copy_file(folder / "chime.ogg", folder / "chime.wav");
    EXPECT_EQ(lists.loadSoundFile(path("chime.wav")), nullptr);
}

#ifndef BLIMMER_TESTS_SOUNDERFIXTURE_H
#define BLIMMER_TESTS_SOUNDERFIXTURE_H

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A temporary folder of pitch-set files, removed again at the end of the test.
class PitchFolder
{
  public:
    PitchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "spindrel-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~PitchFolder() { std::filesystem::remove_all(path); }

    void addFile(const std::string& name, const std::string& contents) const
    {
        std::ofstream(std::filesystem::path(path) / name, std::ios::binary) << contents;
    }

    // Eight sets of eight frequencies: set s step k is 100 * (s + 1) + 10 * k Hz.
    void addEightSets() const
    {
        for (int s = 0; s < 8; ++s)
        {
            std::string text;
            for (int k = 0; k < 8; ++k)
                text += std::to_string(100 * (s + 1) + 10 * k) + "\n";
            addFile("set" + std::to_string(s) + ".txt", text);
        }
    }

    std::wstring wide() const { return std::filesystem::path(path).wstring(); }

    std::string path;
};

#endif

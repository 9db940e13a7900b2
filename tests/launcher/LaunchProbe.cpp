// Stands in for a game in the launching tests: writes its working folder, its process id, the
// number of descriptors it inherited beyond the standard three and every argument it received
// (each ended by a zero byte) to "probe-report" in its working folder. While a file "hold" is
// there, it stays running (up to 30 s), so a test can watch it outlive the launcher.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char folder[4096] = {};
    if (getcwd (folder, sizeof (folder)) == nullptr)
        return 1;

    int inherited = 0;
    if (DIR* fds = opendir ("/proc/self/fd"))
    {
        while (const dirent* entry = readdir (fds))
        {
            const int fd = std::atoi (entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd (fds))
                ++inherited;
        }
        closedir (fds);
    }

    std::string report = std::string (folder) + '\0' + std::to_string (getpid()) + '\0'
                         + std::to_string (inherited) + '\0';
    for (int i = 1; i < argc; ++i)
        report += std::string (argv[i]) + '\0';

    FILE* out = std::fopen ("probe-report.partial", "wb");
    if (out == nullptr)
        return 1;
    std::fwrite (report.data(), 1, report.size(), out);
    std::fclose (out);
    std::rename ("probe-report.partial", "probe-report");

    for (int i = 0; i < 3000 && access ("hold", F_OK) == 0; ++i)
        usleep (10000);
    return 0;
}

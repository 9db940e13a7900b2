// What a replay holds in memory: captures of empty datagrams (the most records a file of a given
// size can hold) opened for replay, with the resident memory the replay keeps and the peak while
// the file is read, as counters.
#include "forwarding/CaptureRecorder.h"
#include "forwarding/CaptureReplayer.h"

#include <benchmark/benchmark.h>

#include <pcap/pcap.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace
{
    /** A line of /proc/self/status, in bytes ("VmRSS", "VmHWM"). */
    double statusBytes (const std::string& key)
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind (key + ":", 0) == 0)
                return std::stod (line.substr (key.size() + 1)) * 1024.0;
        return 0.0;
    }

    /** Makes the peak start again from what is resident now. */
    void resetPeak()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    /** A capture of fileMiB of empty UDP datagrams over raw IP (44 bytes a record), made once. */
    juce::File captureOfEmptyDatagrams (int fileMiB)
    {
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("bench-empty-datagrams-" + juce::String (fileMiB) + "MiB-" + juce::String (getpid()) + ".pcap");
        if (file.existsAsFile())
            return file;
        pcap_t* dead = pcap_open_dead_with_tstamp_precision (DLT_RAW, 65535, PCAP_TSTAMP_PRECISION_MICRO);
        pcap_dumper_t* dumper = pcap_dump_open (dead, file.getFullPathName().toRawUTF8());
        char record[64];
        const int length = CaptureRecorder::buildRecord (record, 0x7f000001, 4000, 0x7f000001, 7000, record, 0, 1);
        const auto records = ((static_cast<std::int64_t> (fileMiB) << 20) - 24) / (16 + length);  // past the file header
        pcap_pkthdr header {};
        header.caplen = header.len = static_cast<bpf_u_int32> (length);
        for (std::int64_t i = 0; i < records; ++i)
        {
            header.ts.tv_sec = static_cast<time_t> (1767225600 + i / 1000);
            header.ts.tv_usec = static_cast<suseconds_t> ((i % 1000) * 1000);
            pcap_dump (reinterpret_cast<u_char*> (dumper), &header, reinterpret_cast<const u_char*> (record));
        }
        pcap_dump_close (dumper);
        pcap_close (dead);
        return file;
    }

    void BM_ReplayMemoryOfEmptyDatagrams (benchmark::State& state)
    {
        const auto file = captureOfEmptyDatagrams (static_cast<int> (state.range (0)));
        double kept = 0, peak = 0, datagrams = 0;
        bool opened = false;
        juce::String refusal;
        for (auto _ : state)
        {
            const double before = statusBytes ("VmRSS");
            resetPeak();
            juce::String error, warning;
            auto replayer = CaptureReplayer::open ({ file, 0, 1.0, false }, error, warning);
            peak = statusBytes ("VmHWM") - before;
            kept = statusBytes ("VmRSS") - before;
            opened = replayer != nullptr;
            refusal = error.fromFirstOccurrenceOf (": ", false, false).isNotEmpty() ? error.fromLastOccurrenceOf (".pcap ", false, false) : error;
            datagrams = opened ? static_cast<double> (replayer->getContents().datagrams.size()) : 0.0;
            benchmark::DoNotOptimize (replayer);
        }
        state.counters["datagrams held"] = datagrams;
        state.counters["resident MB kept"] = kept / 1e6;
        state.counters["peak MB while reading"] = peak / 1e6;
        state.SetLabel (opened ? std::string ("replays") : ("refused: " + refusal).toStdString());
        file.deleteFile();
    }
}

// Files a replay holds whole (320 MiB of records is near its cap), and 1 GiB of them, the largest
// file a replay reads.
BENCHMARK (BM_ReplayMemoryOfEmptyDatagrams)->Arg (24)->Arg (320)->Arg (1024)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();

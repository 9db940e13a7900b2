#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints the usual table and keeps each benchmark's time by name (the median when repetitions
// are asked for), for a closing table of ratios in Finalize.
class MedianTimesReporter : public benchmark::ConsoleReporter
{
public:
    // Processor time, or the time on the clock.
    explicit MedianTimesReporter(bool cpuTime) : useCpuTime(cpuTime) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double time = useCpuTime ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                times[name] = time;
                medians[name] = true;
            }
            else if (run.run_type == Run::RT_Iteration && !medians[name])
            {
                times[name] = time;
            }
        }
    }

protected:
    std::map<std::string, double> times;

private:
    std::map<std::string, bool> medians;
    bool useCpuTime;
};

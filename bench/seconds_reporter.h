// A console reporter that also keeps each benchmark's real time per
// iteration, so a bench can print ratios between its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class SecondsReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0)
                seconds_[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    // The real time of one iteration, 0 when it did not run.
    double seconds(const std::string& name) { return seconds_[name]; }
    // a's time over b's, 0 when b did not run.
    double ratio(const std::string& a, const std::string& b) {
        return seconds_[b] > 0 ? seconds_[a] / seconds_[b] : 0;
    }

  private:
    std::map<std::string, double> seconds_;
};

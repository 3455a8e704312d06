// Parse and dump throughput of kst::Json beside RapidJSON (DOM and Writer)
// and nlohmann::json on the same texts, the one-pass transcoder beside
// parse + dump, and the heap a parsed tree of small records holds, with
// RATIO lines for bench/run-all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json/json.h"
#include "json/json_canonical.h"
#include "json_bench_inputs.h"

namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void refuse(const std::string& library, const std::string& input) {
    std::fprintf(stderr, "json_bench: %s cannot read the input %s\n", library.c_str(), input.c_str());
    std::exit(1);
}

// Every library must read every input, or the comparison means nothing.
void checkInputs(const Inputs& inputs) {
    for (const auto& [name, text] : inputs) {
        bool ok = false;
        kst::Json::parse(text.data(), text.size(), &ok);
        if (!ok) refuse("kst::Json", name);
        rapidjson::Document document;
        if (document.Parse(text.data(), text.size()).HasParseError()) refuse("RapidJSON", name);
        if (nlohmann::json::parse(text, nullptr, false).is_discarded()) refuse("nlohmann::json", name);
    }
}

void registerParse(const std::string& name, const std::string* text) {
    const auto bytes = static_cast<std::int64_t>(text->size());
    benchmark::RegisterBenchmark(("parse/" + name + "/kst").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            bool ok = false;
            kst::Json value = kst::Json::parse(text->data(), text->size(), &ok);
            benchmark::DoNotOptimize(value);
            benchmark::DoNotOptimize(ok);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
    benchmark::RegisterBenchmark(("parse/" + name + "/rapidjson").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            rapidjson::Document document;
            document.Parse(text->data(), text->size());
            benchmark::DoNotOptimize(document);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
    benchmark::RegisterBenchmark(("parse/" + name + "/nlohmann").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            nlohmann::json value = nlohmann::json::parse(*text);
            benchmark::DoNotOptimize(value);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
}

// Dump throughput is counted in input bytes too, so that the ratios of the
// three libraries compare times for the same value.
void registerDump(const std::string& name, const std::string* text) {
    const auto bytes = static_cast<std::int64_t>(text->size());
    benchmark::RegisterBenchmark(("dump/" + name + "/kst").c_str(), [=](benchmark::State& state) {
        const kst::Json value = kst::Json::parse(text->data(), text->size());
        for (auto _ : state) {
            std::string out = value.dump();
            benchmark::DoNotOptimize(out);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
    benchmark::RegisterBenchmark(("dump/" + name + "/rapidjson").c_str(), [=](benchmark::State& state) {
        rapidjson::Document document;
        document.Parse(text->data(), text->size());
        for (auto _ : state) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            benchmark::DoNotOptimize(buffer.GetString());
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
    benchmark::RegisterBenchmark(("dump/" + name + "/nlohmann").c_str(), [=](benchmark::State& state) {
        const nlohmann::json value = nlohmann::json::parse(*text);
        for (auto _ : state) {
            std::string out = value.dump();
            benchmark::DoNotOptimize(out);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
}

// The canonical text straight from the input text, beside the two steps it
// replaces.
void registerTranscode(const std::string& name, const std::string* text) {
    const auto bytes = static_cast<std::int64_t>(text->size());
    benchmark::RegisterBenchmark(("transcode/" + name + "/kst").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            std::string out;
            const bool ok = kst::appendCanonicalText(text->data(), text->size(), out);
            benchmark::DoNotOptimize(out);
            benchmark::DoNotOptimize(ok);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
    benchmark::RegisterBenchmark(("transcode/" + name + "/parse+dump").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            std::string out = kst::Json::parse(text->data(), text->size()).dump();
            benchmark::DoNotOptimize(out);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
}

// Keeps the console output and remembers each benchmark's bytes per second
// (the median when repetitions are asked for).
class RateCollector : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: run-all reads the output through a pipe.
    RateCollector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            const auto counter = run.counters.find("bytes_per_second");
            if (counter == run.counters.end()) continue;
            std::string name = run.run_name.function_name;
            // A median, when present, replaces the single runs.
            if (aggregate || medians_.count(name) == 0) rates_[name] = counter->second.value;
            if (aggregate) medians_[name] = true;
        }
    }

    // Bytes per second of a benchmark, or 0 when it did not run.
    double rate(const std::string& name) const {
        const auto found = rates_.find(name);
        return found == rates_.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, bool> medians_;
};

void printTranscodeRatios(const Inputs& inputs, const RateCollector& rates) {
    for (const auto& input : inputs) {
        const double kst = rates.rate("transcode/" + input.first + "/kst");
        const double twoSteps = rates.rate("transcode/" + input.first + "/parse+dump");
        if (kst == 0.0 || twoSteps == 0.0) continue;
        std::printf("RATIO %s/transcode kst_MB/s %.1f\n", input.first.c_str(), kst / 1e6);
        std::printf("RATIO %s/transcode kst/parse+dump %.2f\n", input.first.c_str(), kst / twoSteps);
    }
}

void printRatios(const Inputs& inputs, const RateCollector& rates) {
    for (const char* operation : {"parse", "dump"}) {
        for (const auto& input : inputs) {
            const std::string row = input.first + "/" + operation;
            const std::string prefix = std::string(operation) + "/" + input.first + "/";
            const double kst = rates.rate(prefix + "kst");
            if (kst == 0.0) continue;
            std::printf("RATIO %s kst_MB/s %.1f\n", row.c_str(), kst / 1e6);
            for (const char* other : {"nlohmann", "rapidjson"}) {
                const double rate = rates.rate(prefix + other);
                if (rate == 0.0) continue;
                std::printf("RATIO %s kst/%s %.2f\n", row.c_str(), other, kst / rate);
            }
            // Both reading and writing are meant to keep up with RapidJSON
            // on every input.
            const double rapid = rates.rate(prefix + "rapidjson");
            if (rapid == 0.0) continue;
            std::printf("RATIO %s goal kst/rapidjson>=1\n", row.c_str());
            std::printf("RATIO %s met %s\n", row.c_str(), kst >= rapid ? "yes" : "NO");
        }
    }
}

// The heap in use, as the allocator counts it: its own overhead included.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a parsed tree of many small records holds on the heap, over the
// text it was read from, beside RapidJSON's document of the same text.
void printTreeMemory(const std::string& name, const std::string& text) {
    double kst = 0.0;
    {
        const std::size_t before = heapInUse();
        const kst::Json value = kst::Json::parse(text.data(), text.size());
        kst = static_cast<double>(heapInUse() - before) / static_cast<double>(text.size());
        benchmark::DoNotOptimize(value);
    }
    double rapid = 0.0;
    {
        const std::size_t before = heapInUse();
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        rapid = static_cast<double>(heapInUse() - before) / static_cast<double>(text.size());
        benchmark::DoNotOptimize(document);
    }
    const std::string row = name + "/tree_memory";
    std::printf("RATIO %s kst/text %.2f\n", row.c_str(), kst);
    std::printf("RATIO %s rapidjson/text %.2f\n", row.c_str(), rapid);
    std::printf("RATIO %s goal kst/text<=3\n", row.c_str());
    std::printf("RATIO %s met %s\n", row.c_str(), kst <= 3 ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    const Inputs inputs = kst::bench::benchmarkInputs();
    checkInputs(inputs);
    for (const auto& input : inputs) {
        registerParse(input.first, &input.second);
        registerDump(input.first, &input.second);
        registerTranscode(input.first, &input.second);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::fflush(stdout);
    printRatios(inputs, collector);
    printTranscodeRatios(inputs, collector);
    for (const auto& input : inputs) {
        if (input.first.rfind("mixer", 0) == 0) printTreeMemory(input.first, input.second);
    }
    return 0;
}

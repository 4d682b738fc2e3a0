// loadProfiles against the least work that yields the same information: list
// the root's directories and read each config line by line with std::getline,
// keeping every line. Both read the same trees, interleaved in one run.
//
// VENDIX_BENCH_DIR: where the trees go (default: the system's temp directory).
// VENDIX_BENCH_SIZES: comma-separated profile counts (default 1000,10000).

#include "app/profiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

constexpr int kConfigLines = 20;

stdfs::path benchRoot()
{
    const char* dir = std::getenv("VENDIX_BENCH_DIR");
    return stdfs::path(dir && *dir ? dir : stdfs::temp_directory_path().string()) / "vendix-catalogue";
}

// A root of `count` profiles with 20-line configs of every kind; made once and kept.
std::string profilesRoot(int count)
{
    const stdfs::path root = benchRoot() / std::to_string(count);
    const stdfs::path done = root / ".complete";
    if (stdfs::exists(done)) return root.string();
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%06d", i);
        stdfs::create_directory(root / name);
        std::ofstream out(root / name / "config", std::ios::binary);
        out << "=Profile number " << i << "\n; remarks are kept out of the lists\n";
        for (int line = 2; line < kConfigLines; ++line) {
            static constexpr char kKinds[] = {'+', '-', '*'};
            out << kKinds[line % 3] << "sub\\file_" << line << ".dat\n";
        }
    }
    std::ofstream{done};
    return root.string();
}

struct PlainProfile {
    std::string dir;
    std::vector<std::string> lines;
};

void listAndGetline(const std::string& root, std::vector<PlainProfile>& profiles)
{
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        PlainProfile profile{entry.path().string(), {}};
        std::ifstream in(entry.path() / "config");
        for (std::string line; std::getline(in, line);) profile.lines.push_back(std::move(line));
        profiles.push_back(std::move(profile));
    }
}

void BM_LoadProfiles(benchmark::State& state)
{
    const std::string root = profilesRoot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<Profile> profiles;
        loadProfiles(root, profiles);
        if (profiles.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("profiles missing");
        benchmark::DoNotOptimize(profiles.data());
    }
}

void BM_ListAndGetline(benchmark::State& state)
{
    const std::string root = profilesRoot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<PlainProfile> profiles;
        listAndGetline(root, profiles);
        benchmark::DoNotOptimize(profiles.data());
    }
}

std::vector<long> sizes()
{
    const char* text = std::getenv("VENDIX_BENCH_SIZES");
    std::istringstream in(text && *text ? text : "1000,10000");
    std::vector<long> counts;
    for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stol(item));
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    for (const long count : sizes()) {
        benchmark::RegisterBenchmark("LoadProfiles", BM_LoadProfiles)->Arg(count)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ListAndGetline", BM_ListAndGetline)->Arg(count)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Building the disk image of a host folder of 100 MB in a thousand files
// (ten folders of a hundred), generated in a temporary folder when the
// benchmark starts. Beside it, reading the same files once with the same
// host calls: the difference is what the builder itself costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/folder_fat16.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileBytes = 104'858;  // a thousand of them make 100 MB

class GeneratedFolder {
 public:
  GeneratedFolder() {
    root = fs::temp_directory_path() / ("qel-folder-bench-" + std::to_string(std::random_device{}()));
    std::mt19937 random(486);
    std::vector<char> bytes(kFileBytes);
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = root / ("folder " + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        for (char& b : bytes) b = static_cast<char>(random());
        const fs::path path = folder / ("data file " + std::to_string(f) + ".bin");
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files.push_back(path);
      }
    }
  }
  ~GeneratedFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  std::vector<fs::path> files;
};

GeneratedFolder& Folder() {
  static GeneratedFolder folder;
  return folder;
}

void BuildFolderImage(benchmark::State& state) {
  const std::wstring root = Folder().root.wstring();
  uint64_t bytes = 0;
  for (auto _ : state) {
    const qel::FolderFat16Result result = qel::BuildFolderFat16(root);
    bytes = result.totalBytes;
    benchmark::DoNotOptimize(result.device->Bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(Folder().files.size());
}

void ReadFilesOnce(benchmark::State& state) {
  const std::vector<fs::path>& files = Folder().files;
  std::vector<uint8_t> buffer(kFileBytes);
  for (auto _ : state) {
    for (const fs::path& path : files) {
      qel::platform::File file;
      if (!file.Open(path.wstring(), qel::platform::OpenMode::kRead) || !file.ReadAt(0, buffer.data(), kFileBytes)) {
        state.SkipWithError("cannot read the generated files");
        return;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.size() * kFileBytes));
}

}  // namespace

BENCHMARK(ReadFilesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BuildFolderImage)->Unit(benchmark::kMillisecond)->UseRealTime();

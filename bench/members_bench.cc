// Listing speed of the archive reader beside Info-ZIP: ZIPs of 425, 5,000 and
// 65,000 small members and one of 10 members of 50 MB, made at start-up in a
// temporary directory. For each file: the reader's whole walk in this process
// (name, CRC and date of every member, not limited to the member table), the
// same walk as a fresh process (this program run with --walk, which also pays
// for loading the benchmark library), an empty process (/bin/true), and
// `unzip -Z1` (names) and `unzip -lv` (names, CRCs, dates) as processes;
// and the end-signature search over a 100 MB program without a ZIP.
// Run: members_bench [--benchmark_filter=...]; the files are removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/nested_pass.h"
#include "members/single_file.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/zip_listing.h"
#include "members/zip/zip_reader.h"
#include "tests/support/zip_writer.h"

extern char** environ;

namespace {

// A stored-member ZIP with `count` members of `size` bytes each, written
// member by member so that large files never sit in memory whole.
bool WriteZip(const std::string& path, int count, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string central;
  uint64_t offset = 0;
  std::string data(size, '\0');
  for (int i = 0; i < count; ++i) {
    for (size_t k = 0; k < size; ++k) data[k] = char('a' + (k * 7 + size_t(i)) % 26);
    std::string name = "DIR" + std::to_string(i % 50) + "/MEMBER" + std::to_string(i) + ".TXT";
    uint32_t crc = Crc32(0, data.data(), data.size());
    std::string h;
    Append32Le(h, 0x04034B50);
    Append16Le(h, 20);
    Append16Le(h, 0);
    Append16Le(h, 0);
    Append16Le(h, 0x6000);
    Append16Le(h, 0x3267);
    Append32Le(h, crc);
    Append32Le(h, uint32_t(size));
    Append32Le(h, uint32_t(size));
    Append16Le(h, uint32_t(name.size()));
    Append16Le(h, 0);
    h += name;
    std::fwrite(h.data(), 1, h.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::string c;
    Append32Le(c, 0x02014B50);
    Append16Le(c, 20);
    Append16Le(c, 20);
    Append16Le(c, 0);
    Append16Le(c, 0);
    Append16Le(c, 0x6000);
    Append16Le(c, 0x3267);
    Append32Le(c, crc);
    Append32Le(c, uint32_t(size));
    Append32Le(c, uint32_t(size));
    Append16Le(c, uint32_t(name.size()));
    Append32Le(c, 0);
    Append16Le(c, 0);  // disk
    Append16Le(c, 0);  // internal attributes
    Append32Le(c, 0);  // external attributes
    Append32Le(c, uint32_t(offset));
    central += c + name;
    offset += h.size() + data.size();
  }
  std::string end;
  Append32Le(end, 0x06054B50);
  Append32Le(end, 0);
  Append16Le(end, uint32_t(count));
  Append16Le(end, uint32_t(count));
  Append32Le(end, uint32_t(central.size()));
  Append32Le(end, uint32_t(offset));
  Append16Le(end, 0);
  central += end;
  std::fwrite(central.data(), 1, central.size(), f);
  return std::fclose(f) == 0;
}

struct BenchFile {
  const char* label;
  int count;
  size_t size;
  std::string path;
};

std::vector<BenchFile>& Files() {
  static std::vector<BenchFile> files = {{"425", 425, 300, ""},
                                         {"5000", 5000, 300, ""},
                                         {"65000", 65000, 300, ""},
                                         {"10x50MB", 10, 50u << 20, ""}};
  return files;
}

std::string& WorkDir() {
  static std::string dir;
  return dir;
}

// The whole walk: every member's name, CRC and date. Gives the count.
long Walk(const std::string& path) {
  int16_t status = 0;
  long n = 0;
  std::string buf(65, ' ');
  ArcFindFirst(path, "*.*", status);
  while (status == 0) {
    int32_t len = 0;
    uint32_t crc = 0;
    int16_t m = 0, d = 0, y = 0;
    ArcMemberName(buf, len);
    ArcMemberCrc(crc);
    ArcMemberDate(m, d, y);
    benchmark::DoNotOptimize(crc + uint32_t(len) + uint32_t(m + d + y));
    ++n;
    ArcFindNext(status);
  }
  ArcClose();
  return n;
}

void BM_Reader(benchmark::State& state, const BenchFile* file) {
  long n = 0;
  for (auto _ : state) n = Walk(file->path);
  if (n != file->count) state.SkipWithError("walk did not list every member");
  state.counters["members"] = double(n);
}

void BM_ReaderProcess(benchmark::State& state, const BenchFile* file) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (auto _ : state)
    if (RunTool({self, "--walk", file->path, std::to_string(file->count)}, ".") != 0)
      state.SkipWithError("walk process failed");
}

// The end-signature search over a program without any ZIP inside: the
// whole file is searched backwards, block by block.
void BM_HasZipEnd(benchmark::State& state, const std::string* path) {
  for (auto _ : state)
    if (HasZipEnd(*path, true) != 0) state.SkipWithError("found a signature");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(*path)));
}

// What any process costs here: the floor under the process figures.
void BM_EmptyProcess(benchmark::State& state) {
  for (auto _ : state) RunTool({"/bin/true"}, ".");
}

void BM_Unzip(benchmark::State& state, const BenchFile* file, const char* option) {
  for (auto _ : state)
    if (RunTool({"unzip", option, file->path}, ".") != 0) state.SkipWithError("unzip failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--walk") == 0)
    return Walk(argv[2]) == std::atol(argv[3]) ? 0 : 1;

  char tmpl[] = "/tmp/morq-members-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  WorkDir() = tmpl;
  for (BenchFile& f : Files()) {
    f.path = WorkDir() + "/M" + f.label + ".ZIP";
    std::string host = f.path;
    if (!WriteZip(host, f.count, f.size)) return 2;
  }
  static std::string program = WorkDir() + "/PLAIN.EXE";
  {
    FILE* f = std::fopen(program.c_str(), "wb");
    if (f == nullptr) return 2;
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  benchmark::RegisterBenchmark("HasZipEnd/100MB", BM_HasZipEnd, &program)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EmptyProcess", BM_EmptyProcess)->Unit(benchmark::kMillisecond);
  for (BenchFile& f : Files()) {
    std::string label = f.label;
    benchmark::RegisterBenchmark(("Reader/" + label).c_str(), BM_Reader, &f)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ReaderProcess/" + label).c_str(), BM_ReaderProcess, &f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("UnzipZ1/" + label).c_str(), BM_Unzip, &f, "-Z1")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("UnzipLv/" + label).c_str(), BM_Unzip, &f, "-lv")
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(WorkDir(), ec);
  return 0;
}

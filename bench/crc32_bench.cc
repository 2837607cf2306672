// CRC-32 speed: every Crc32 path in memory beside zlib, libdeflate and ISA-L,
// and FileCrc32 on a large file in the page cache beside read() + zlib,
// together with the other ways of reading a file that were weighed for it.
// The limit FileCrc32 is held to is File/read-256KiB-only: a plain read()
// loop that takes no CRC at all.
//
//   crc32_bench [--crc32_file_mib=1024] [--benchmark_filter=...]
//   crc32_bench --benchmark_filter='File/(FileCrc32|read-256KiB-only)' --benchmark_repetitions=5
//
// The file is made in $TMPDIR (or /tmp), read once to bring it into the page
// cache, and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dos/crc32.h"

#ifdef MORQ_HAVE_ZLIB_LIB
#include <zlib.h>
#endif
#ifdef MORQ_HAVE_DEFLATE_LIB
#include <libdeflate.h>
#endif
#ifdef MORQ_HAVE_ISAL_LIB
#include <isa-l/crc.h>
#endif

namespace {

using CrcFn = uint32_t (*)(uint32_t, const void*, size_t);

// The last entry is also the length of the shared buffer: Data() allocates kSizes[3], 64 MiB, and
// BM_Memory reads its sizes from there. A larger size must therefore go last, or the sum would run
// past the buffer.
const size_t kSizes[] = {size_t(4) << 10, size_t(64) << 10, size_t(1) << 20, size_t(64) << 20};

// Built at the first call from a fixed seed, so runs sum the same bytes. The fill copies 8 bytes a
// step, which needs a length divisible by 8.
const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(kSizes[3]);
    std::mt19937_64 gen(1);
    for (size_t i = 0; i < v.size(); i += 8) {
      const uint64_t r = gen();
      std::memcpy(&v[i], &r, 8);
    }
    return v;
  }();
  return data;
}

// Data() is called ahead of the loop so that making the buffer is not timed. DoNotOptimize keeps
// the compiler from dropping a call whose result is otherwise unused.
void BM_Memory(benchmark::State& state, CrcFn fn) {
  const size_t n = size_t(state.range(0));
  const unsigned char* p = Data().data();
  for (auto _ : state) benchmark::DoNotOptimize(fn(0, p, n));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

#ifdef MORQ_HAVE_ZLIB_LIB
// crc32_z takes a size_t length, where zlib's plain crc32 takes a uInt, so n needs no splitting.
uint32_t Zlib(uint32_t crc, const void* p, size_t n) {
  return uint32_t(crc32_z(crc, static_cast<const Bytef*>(p), n));
}
#endif
#ifdef MORQ_HAVE_DEFLATE_LIB
uint32_t Libdeflate(uint32_t crc, const void* p, size_t n) { return libdeflate_crc32(crc, p, n); }
#endif
#ifdef MORQ_HAVE_ISAL_LIB
uint32_t Isal(uint32_t crc, const void* p, size_t n) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(p), n);
}
#endif

// --- The file ---------------------------------------------------------------

std::string gFile;
size_t gFileBytes = size_t(1) << 30;
uint32_t gFileCrc = 0;

// Fills the file by repeating the Data() buffer, the last block cut to fit: 1 GiB takes 16 writes
// of 64 MiB. mkstemp puts the real name into gFile in place, and the readers open the file by that
// name. A short write ends the program as an error does.
void MakeFile() {
  const char* tmp = std::getenv("TMPDIR");
  gFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-crc32-bench-XXXXXX";
  const int fd = mkstemp(gFile.data());
  if (fd < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  const std::vector<unsigned char>& d = Data();
  for (size_t done = 0; done < gFileBytes;) {
    const size_t n = std::min(d.size(), gFileBytes - done);
    if (write(fd, d.data(), n) != ssize_t(n)) {
      std::perror("write");
      std::exit(1);
    }
    // The expected CRC is carried from block to block by the portable path, so that the other
    // paths are checked against a separate computation.
    gFileCrc = Crc32Portable(gFileCrc, d.data(), n);
    done += n;
  }
  close(fd);
}

// The ways of reading the file into the CRC. Each returns the CRC.
uint32_t ReadLoop(size_t bufSize, CrcFn fn) {
  const int fd = open(gFile.c_str(), O_RDONLY);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buf(bufSize);
  uint32_t crc = 0;
  // The CRC so far goes into each call, so the result does not depend on where the blocks end. End
  // of file (0) and a read error (-1) both end the loop.
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) crc = fn(crc, buf.data(), size_t(n));
  close(fd);
  return crc;
}

// The mapping outlives the descriptor, which is why fd can be closed at once. A failed mmap
// returns 0, which BM_File reports as a wrong CRC unless the file's own CRC is 0.
uint32_t MapWhole(int extraFlags) {
  const int fd = open(gFile.c_str(), O_RDONLY);
  void* p = mmap(nullptr, gFileBytes, PROT_READ, MAP_PRIVATE | extraFlags, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return 0;
  madvise(p, gFileBytes, MADV_SEQUENTIAL);
  const uint32_t crc = Crc32(0, p, gFileBytes);
  munmap(p, gFileBytes);
  return crc;
}

// Windows of `window` bytes, each mapped, summed and unmapped in turn.
uint32_t MapWindows(size_t window) {
  const int fd = open(gFile.c_str(), O_RDONLY);
  uint32_t crc = 0;
  for (size_t off = 0; off < gFileBytes; off += window) {
    const size_t n = std::min(window, gFileBytes - off);
    // mmap wants an offset on a page boundary, so `window` must be a multiple of the page size;
    // only the last window may be shorter.
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, off_t(off));
    if (p == MAP_FAILED) break;
    crc = Crc32(crc, p, n);
    munmap(p, n);
  }
  close(fd);
  return crc;
}

// One thread reads into two buffers by turns while this one sums the other.
uint32_t DoubleBuffered(size_t bufSize) {
  const int fd = open(gFile.c_str(), O_RDONLY);
  std::vector<unsigned char> buf[2] = {std::vector<unsigned char>(bufSize),
                                       std::vector<unsigned char>(bufSize)};
  ssize_t got = read(fd, buf[0].data(), bufSize);
  uint32_t crc = 0;
  for (int cur = 0; got > 0; cur ^= 1) {
    ssize_t next = 0;
    // The thread uses `cur` and `next` by reference, so the join must come before `got` takes its
    // value and before the loop flips `cur`. A new thread is started for every block, and that
    // cost is part of the result.
    std::thread reader([&] { next = read(fd, buf[cur ^ 1].data(), bufSize); });
    crc = Crc32(crc, buf[cur].data(), size_t(got));
    reader.join();
    got = next;
  }
  close(fd);
  return crc;
}

// Each iteration reads the whole file and its CRC is compared with MakeFile's, so a method that
// stops early or sums wrongly is reported as an error and gets no speed.
template <typename F>
void BM_File(benchmark::State& state, F run) {
  for (auto _ : state) {
    const uint32_t crc = run();
    if (crc != gFileCrc) {
      state.SkipWithError("wrong CRC");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gFileBytes));
}

// FileCrc32 gives the CRC as four bytes, lowest first: 26 39 F4 CB becomes 0xCBF43926. Any other
// length returns the complement of the expected value, which cannot match it.
uint32_t ViaFileCrc32() {
  const std::string s = FileCrc32(gFile);
  if (s.size() != 4) return ~gFileCrc;
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
         uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
}

void Register() {
  for (const Crc32Variant& v : Crc32Variants()) {
    auto* b = benchmark::RegisterBenchmark((std::string("Memory/morq-") + v.name).c_str(),
                                           BM_Memory, v.fn);
    for (size_t n : kSizes) b->Arg(int64_t(n));
  }
  struct Peer { const char* name; CrcFn fn; };
  const Peer peers[] = {
#ifdef MORQ_HAVE_ZLIB_LIB
      {"zlib", Zlib},
#endif
#ifdef MORQ_HAVE_DEFLATE_LIB
      {"libdeflate", Libdeflate},
#endif
#ifdef MORQ_HAVE_ISAL_LIB
      {"isal", Isal},
#endif
      {nullptr, nullptr},
  };
  // The null entry ends the list and keeps the array from being empty when no peer library is
  // built in. Each peer must first give CRC-32's standard check value for "123456789", so that one
  // with another polynomial or bit order is not compared.
  for (const Peer& p : peers) {
    if (!p.name) break;
    if (p.fn(0, "123456789", 9) != 0xCBF43926u) {
      std::fprintf(stderr, "%s does not give the check value; left out\n", p.name);
      continue;
    }
    auto* b = benchmark::RegisterBenchmark((std::string("Memory/") + p.name).c_str(), BM_Memory, p.fn);
    for (size_t n : kSizes) b->Arg(int64_t(n));
  }

  // `run` is copied into the registered function because it is called only later, from
  // RunSpecifiedBenchmarks. Wall time is used since the CPU time of the main thread would miss the
  // reading thread of DoubleBuffered.
  auto file = [](const std::string& name, auto run) {
    benchmark::RegisterBenchmark(("File/" + name).c_str(),
                                 [run](benchmark::State& s) { BM_File(s, run); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  file("FileCrc32", ViaFileCrc32);
#ifdef MORQ_HAVE_ZLIB_LIB
  file("read-1MiB+zlib", [] { return ReadLoop(size_t(1) << 20, Zlib); });
#endif
  for (size_t kib : {64, 128, 256, 512, 1024, 4096}) {
    file("read-" + std::to_string(kib) + "KiB+Crc32",
         [kib] { return ReadLoop(kib << 10, Crc32); });
  }
  file("read-256KiB-only", [] { return ReadLoop(size_t(256) << 10, [](uint32_t, const void*, size_t) { return gFileCrc; }); });
  file("mmap+MADV_SEQUENTIAL", [] { return MapWhole(0); });
  file("mmap+MAP_POPULATE", [] { return MapWhole(MAP_POPULATE); });
  file("mmap-windows-4MiB", [] { return MapWindows(size_t(4) << 20); });
  file("double-buffered-256KiB", [] { return DoubleBuffered(size_t(256) << 10); });
  file("double-buffered-1MiB", [] { return DoubleBuffered(size_t(1) << 20); });
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The option is taken out of argv before the library sees it, or ReportUnrecognizedArguments
    // would refuse it. Stepping i back makes the loop look at the argument that moved into the
    // gap. The size must be known before MakeFile runs.
    if (std::strncmp(argv[i], "--crc32_file_mib=", 17) == 0) {
      gFileBytes = size_t(std::strtoull(argv[i] + 17, nullptr, 10)) << 20;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MakeFile();
  ReadLoop(size_t(1) << 20, Crc32);  // into the page cache
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(gFile.c_str());
  return 0;
}

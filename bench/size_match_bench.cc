// False duplicates with and without the size beside the CRC: an index of
// 10^6 records of random CRCs and sizes (with MORQ.SIZ, keyed by
// morq-index rebuild), then 100 uploads of 425 members in ZTEST, counting
// the members marked as duplicates. None of them is on the board:
//   forged:  each member's CRC is forged (four appended bytes) to equal an
//            indexed record's, its size another than that record's;
//   random:  fresh random members, whose CRCs meet the index by chance.
// Each upload is judged by the tester with MORQ.SIZ, by the same tester
// with MORQ.SIZ taken away (CRC alone, as before the size file), and, when
// MORQ_BEFORE names an earlier build, by that build.
//
//   size_match_bench [KEYS] [UPLOADS]     (default 1000000 and 100)
//   MORQ_BEFORE=path/to/morq              an earlier build, judged as well
//
// The board is made under $TMPDIR (or /tmp) and removed.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_run.h"
#include "dos/bytes.h"
#include "driver/index_record.h"
#include "tests/support/crc_forge.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMembers = 425;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The duplicates the last log block counts.
long DuplicatesInLog(const std::string& log) {
  const size_t at = log.rfind(" Duplicate file(s) out of");
  if (at == std::string::npos) return -1;
  size_t from = log.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return std::strtol(log.c_str() + from, nullptr, 10);
}

std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const long keys = argc > 1 ? std::atol(argv[1]) : 1000000L;
  const int uploads = argc > 2 ? std::atoi(argv[2]) : 100;
  const char* beforeEnv = std::getenv("MORQ_BEFORE");
  const std::string before = beforeEnv ? beforeEnv : "";
  std::string root = MakeBoardRoot("MORQ-SIZE-BENCH");
  if (root.empty()) return 1;
  const std::string index = root + "/INDEX", node = root + "/NODE", home = root + "/HOME";
  for (const std::string& d : {index, node, home}) fs::create_directories(d);
  std::ofstream(home + "/MORQ.CFG") << "bench\r\n" << index << "\r\nN\r\n50\r\n" << root
                                    << "/MORQ.LOG\r\nN\r\nnote\r\n";
  setenv("MORQ_HOME", home.c_str(), 1);

  // The board: records of random CRCs and sizes, one source text for all.
  std::mt19937_64 rng(2027);
  std::vector<uint32_t> crcs(static_cast<size_t>(keys));
  std::vector<uint64_t> sizes(static_cast<size_t>(keys));
  {
    const std::string source = "D:\\FILES\\AREA1\\PACK.ZIP";
    std::string dat, siz;
    dat.reserve(size_t(keys) * kIndexRecordSize);
    char crc[9];
    for (long i = 0; i < keys; ++i) {
      crcs[size_t(i)] = uint32_t(rng());
      sizes[size_t(i)] = 100 + rng() % 200000;
      std::snprintf(crc, sizeof crc, "%08X", crcs[size_t(i)]);
      dat += MakeIndexRecord(crc, "FILE.TXT", "010203", "010203", 1, int16_t(source.size()));
      siz += MakeSizeEntry(sizes[size_t(i)]);
    }
    std::ofstream(index + "/MORQ.DAT", std::ios::binary) << dat;
    std::ofstream(index + "/MORQ.PTH", std::ios::binary) << source;
    std::ofstream(index + "/MORQ.SIZ", std::ios::binary) << siz;
  }
  const std::string rebuild = std::string(MORQ_INDEX_BINARY) + " --index-dir '" + index + "' rebuild >/dev/null";
  if (std::system(rebuild.c_str()) != 0) return 1;
  const std::string sizFile = ReadAll(index + "/MORQ.SIZ");

  // The uploads of both kinds, written once.
  std::vector<std::string> forged, random;
  for (int u = 0; u < uploads; ++u) {
    ZipWriter fz, rz;
    for (int m = 0; m < kMembers; ++m) {
      const size_t r = size_t(rng() % uint64_t(keys));
      size_t length = 60 + rng() % 4000;
      if (length + 4 == sizes[r]) ++length;
      const std::string number = std::to_string(m);
      fz.Add(std::string("F").append(number).append(".BIN"), ForgeCrc32(RandomBytes(rng, length), crcs[r]));
      rz.Add(std::string("R").append(number).append(".BIN"), RandomBytes(rng, 64 + rng() % 4000));
    }
    const std::string number = std::to_string(u);
    forged.push_back(std::string("F").append(number).append(".ZIP"));
    random.push_back(std::string("R").append(number).append(".ZIP"));
    fz.WriteTo(node + "/" + forged.back());
    rz.WriteTo(node + "/" + random.back());
  }

  // Judges every upload of a kind with one build; gives the duplicates.
  auto judge = [&](const std::string& binary, const std::vector<std::string>& names) {
    long dups = 0;
    for (const std::string& name : names) {
      fs::remove(root + "/MORQ.LOG");
      (void)RunOnce({binary, node + "/" + name, "ZTEST"}, node);
      const long d = DuplicatesInLog(ReadAll(root + "/MORQ.LOG"));
      if (d < 0) return -1L;
      dups += d;
    }
    return dups;
  };
  const long total = long(uploads) * kMembers;
  std::printf("%ld indexed records of random CRCs and sizes; %d uploads of %d members, none on the board\n",
              keys, uploads, kMembers);
  std::printf("%-44s  %18s  %18s\n", "judged by", "forged CRCs", "random members");
  auto row = [&](const char* what, const std::string& binary) {
    const long f = judge(binary, forged), r = judge(binary, random);
    std::printf("%-44s  %8ld of %7ld  %8ld of %7ld\n", what, f, total, r, total);
    std::fflush(stdout);
  };
  row("morq with MORQ.SIZ (CRC and size)", MORQ_BINARY);
  if (!before.empty()) row("earlier build (CRC alone)", before);
  fs::remove(index + "/MORQ.SIZ");
  row("morq without MORQ.SIZ (CRC alone)", MORQ_BINARY);
  std::ofstream(index + "/MORQ.SIZ", std::ios::binary) << sizFile;
  fs::remove_all(root);
  return 0;
}

// Whole tester runs on uploads whose members are identified by decoding
// them, beside the peer that decodes and checks the same archive: a 7z, a
// tar.xz, an LZH (when jlha is installed) and an ARC in ZTEST mode beside
// `7zz t` (7-Zip decodes every member and checks its CRC too; it has no ARC
// reader, `arc t` stands in), and a 425-member deflated ZIP with verify = yes
// beside `unzip -t`. Each run's peak memory (maxrss, the decoding child
// included) is shown.
//
//   decode_bench [RUNS] [MEGABYTES]   (default 5 runs, 32 MB of text)
//
// The tester and its peer run by turns; medians are shown.
//
// The board and the archives are made under $TMPDIR (or /tmp) and removed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_run.h"

namespace fs = std::filesystem;

namespace {

// Text of the given size from a small vocabulary: it packs about as well as
// the documents and sources boards carry.
std::string Text(size_t bytes, unsigned seed) {
  static const char* const kWords[] = {"board", "upload", "file",  "archive", "member", "index",
                                       "the",   "of",     "and",   "sysop",   "node",   "door",
                                       "zip",   "message", "area", "caller",  "1994",   "v2.1"};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(bytes + 16);
  while (s.size() < bytes) {
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    s += (rng() % 12 == 0) ? "\r\n" : " ";
  }
  s.resize(bytes);
  return s;
}

// Both programs' medians from runs that alternate, so that a change in the
// machine's load touches both alike.
std::pair<Sample, Sample> Paired(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                 const std::string& cwd, int runs) {
  std::vector<double> ta, tb;
  Sample sa = RunOnce(a, cwd), sb = RunOnce(b, cwd);  // warm the page cache
  long ra = 0, rb = 0;
  for (int i = 0; i < runs; ++i) {
    sa = RunOnce(a, cwd);
    sb = RunOnce(b, cwd);
    ta.push_back(sa.ms);
    tb.push_back(sb.ms);
    ra = std::max(ra, sa.maxrssKb);
    rb = std::max(rb, sb.maxrssKb);
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return {{ta[ta.size() / 2], ra, ta.front(), sa.status}, {tb[tb.size() / 2], rb, tb.front(), sb.status}};
}

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

void Row(const char* label, const Sample& morq, const char* peer, const Sample& other) {
  std::printf("%-26s morq %8.1f ms %7ld KiB | %-14s %8.1f ms %7ld KiB | %5.2fx\n", label, morq.ms,
              morq.maxrssKb, peer, other.ms, other.maxrssKb, morq.ms / other.ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const size_t mb = argc > 2 ? size_t(std::atoi(argv[2])) : 32;
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-decode-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  for (const char* d : {"/home", "/node", "/index", "/src", "/zipsrc"}) fs::create_directories(root + d);
  std::ofstream(root + "/home/MORQ.CFG")
      << "bench\r\n" << root << "/index\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
  std::ofstream(root + "/home/MORQ.INI") << "[members]\nformats = 7z lzh tar arc\nverify = yes\n";
  setenv("MORQ_HOME", (root + "/home").c_str(), 1);

  // Three members: one large text, one small text, one of random bytes.
  std::ofstream(root + "/src/BIG.TXT", std::ios::binary) << Text(mb << 20, 1);
  std::ofstream(root + "/src/SMALL.TXT", std::ios::binary) << Text(20000, 2);
  {
    std::mt19937 rng(3);
    std::string r(1 << 20, '\0');
    for (char& c : r) c = char(rng());
    std::ofstream(root + "/src/RANDOM.BIN", std::ios::binary) << r;
  }
  const std::string src = "cd '" + root + "/src' && ";
  const std::string node = root + "/node";
  std::printf("members: %zu MB text, 20 KB text, 1 MB random; %d runs, medians\n\n", mb, runs);

  struct Kind {
    const char* label;
    std::string file, make;
    std::vector<std::string> peer;
    const char* peerLabel;
  };
  std::vector<Kind> kinds = {
      {"7z (7zz a, LZMA2 -mx5)", node + "/UP.7Z",
       src + "7zz a -bso0 -bsp0 -mx5 '" + node + "/UP.7Z' BIG.TXT SMALL.TXT RANDOM.BIN", {"7zz", "t", node + "/UP.7Z"}, "7zz t"},
      {"7z, one thread each", node + "/UP.7Z", "", {"7zz", "t", "-mmt1", node + "/UP.7Z"}, "7zz t -mmt1"},
      {"tar.xz (xz -6)", node + "/UP.TXZ",
       src + "tar cf - BIG.TXT SMALL.TXT RANDOM.BIN | xz -6 > '" + node + "/UP.TXZ'", {"7zz", "t", node + "/UP.TXZ"}, "7zz t"},
      {"tar.gz (gzip -6)", node + "/UP.TGZ",
       src + "tar cf - BIG.TXT SMALL.TXT RANDOM.BIN | gzip -6 > '" + node + "/UP.TGZ'", {"7zz", "t", node + "/UP.TGZ"}, "7zz t"},
      {"ARC (arc a: crunched)", node + "/UP.ARC",
       src + "arc a '" + node + "/UP.ARC' BIG.TXT SMALL.TXT RANDOM.BIN >/dev/null", {"arc", "t", node + "/UP.ARC"}, "arc t"},
  };
  if (Sh("command -v jlha >/dev/null 2>&1"))
    kinds.push_back({"LZH (jlha: lh5)", node + "/UP.LZH",
                     src + "jlha a '" + node + "/UP.LZH' BIG.TXT SMALL.TXT RANDOM.BIN >/dev/null 2>&1",
                     {"7zz", "t", node + "/UP.LZH"}, "7zz t"});
  for (const Kind& k : kinds) {
    if (!k.make.empty() && !Sh(k.make)) {
      std::printf("%-26s could not be made\n", k.label);
      continue;
    }
    auto [m, p] = Paired({MORQ_BINARY, k.file, "ZTEST"}, k.peer, node, runs);
    Row(k.label, m, k.peerLabel, p);
  }

  // 425 deflated members of 40 KB each, verified.
  for (int i = 0; i < 425; ++i)
    std::ofstream(root + "/zipsrc/M" + std::to_string(i) + ".TXT", std::ios::binary) << Text(40000, unsigned(10 + i));
  const std::string zip = node + "/VERIFY.ZIP";
  if (!Sh("cd '" + root + "/zipsrc' && zip -q -X '" + zip + "' *.TXT")) return 1;
  auto [m, u] = Paired({MORQ_BINARY, zip, "ZTEST"}, {"unzip", "-t", "-qq", zip}, node, runs * 4);
  Row("ZIP 425 x 40 KB, verify", m, "unzip -t", u);
  std::ofstream(root + "/home/MORQ.INI") << "[members]\nformats = 7z lzh tar arc\n";
  auto [plain, u2] = Paired({MORQ_BINARY, zip, "ZTEST"}, {"unzip", "-t", "-qq", zip}, node, runs * 4);
  Row("ZIP 425 x 40 KB, no verify", plain, "unzip -t", u2);
  fs::remove_all(root);
  return 0;
}

// morq-index stats: counts, depth, fill and sizes of the index files.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>
#include <filesystem>

#include "driver/update_index.h"
#include "index/btree_check.h"
#include "tools/morq-index/commands.h"

// Prints one line or more for the index directory and its files, and changes none of them. It
// works on host paths and does not go through OpenToolIndex, which would create missing files, so
// a missing one can be reported as such. Once the directory is found the command ends with
// kToolDone, even when files are missing or damaged.
int RunStats(const ToolOptions& options) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::printf("Index directory: %s\n", index.IndexDirHost.c_str());
  std::error_code ec;
  for (const char* name : {"MORQ.NDX", "MORQ-BBA.NDX"}) {
    std::string host = IndexFileHost(index, name);
    if (!std::filesystem::exists(host, ec)) {
      std::printf("%-13s missing\n", name);
      continue;
    }
    BtreeCheckReport r = BtreeCheck(host);
    std::printf("%-13s %10llu keys  %2u levels  %8llu nodes  %6llu free  fill %3.0f%%  %12llu bytes%s\n",
                name, static_cast<unsigned long long>(r.keys), unsigned(r.height),
                static_cast<unsigned long long>(r.nodes),
                static_cast<unsigned long long>(r.freeNodes), r.fill * 100,
                static_cast<unsigned long long>(r.fileBytes), r.ok ? "" : "  (damaged: run check)");
  }
  for (const char* name : {"MORQ.DAT", "MORQ.PTH"}) {
    std::string host = IndexFileHost(index, name);
    // The error code alone tells a missing file from an empty one: an empty file gives size 0 with
    // `ec` clear and is listed with 0 bytes.
    auto size = std::filesystem::file_size(host, ec);
    if (ec) {
      std::printf("%-13s missing\n", name);
      continue;
    }
    if (std::string_view(name) == "MORQ.DAT")
      std::printf("%-13s %10llu records %34s %12llu bytes\n", name,
                  static_cast<unsigned long long>(size / kIndexRecordSize), "",
                  static_cast<unsigned long long>(size));
    else
      std::printf("%-13s %56s %12llu bytes\n", name, "", static_cast<unsigned long long>(size));
  }
  // The size file: its entries, and how many of them know their record's size.
  const std::string siz = IndexFileHost(index, "MORQ.SIZ");
  std::FILE* f = std::fopen(siz.c_str(), "rb");
  if (f == nullptr) {
    std::printf("%-13s missing: members are matched by CRC alone (morq-index sizes makes it)\n",
                "MORQ.SIZ");
    return kToolDone;
  }
  uint64_t entries = 0, known = 0;
  // Read in blocks of 1 MiB (1 << 20 bytes), so memory use stays the same however long the file
  // is.
  std::vector<unsigned char> block(size_t(1) << 20);
  size_t got = 0, carry = 0;
  while ((got = std::fread(block.data() + carry, 1, block.size() - carry, f)) > 0) {
    const size_t have = carry + got;
    // fread may stop in the middle of an entry. Were an entry 4 bytes and 10 held, `whole` would
    // be 8 and `carry` 2: two entries are parsed now and the last 2 bytes wait for the next read.
    const size_t whole = have - have % kSizeEntryBytes;
    for (size_t at = 0; at < whole; at += kSizeEntryBytes) {
      ++entries;
      known += ParseSizeEntry(std::string_view(reinterpret_cast<const char*>(&block[at]), kSizeEntryBytes)) != 0;
    }
    carry = have - whole;
    // memmove, since the two ranges may overlap. The next fread appends behind the carried bytes,
    // which completes the split entry.
    std::memmove(block.data(), block.data() + whole, carry);
  }
  std::fclose(f);
  std::printf("%-13s %10llu entries %10llu sizes known %12s %12llu bytes\n", "MORQ.SIZ",
              static_cast<unsigned long long>(entries), static_cast<unsigned long long>(known), "",
              static_cast<unsigned long long>(entries * kSizeEntryBytes + carry));
  return kToolDone;
}

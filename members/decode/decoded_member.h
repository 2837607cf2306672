// One archive entry as a decoding walk reports it: its stored name and
// date, and the CRC-32 of its data when all of it decoded (with a note when
// it fails the archive's own check), else the reason there is none. Shared by the libarchive walk, the LZH
// fallback and the ARC decoder; the kinds' walks turn entries into rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A member's decoded bytes, kept in memory when its name marks an archive
// the nested pass is to open: up to kKeptInMemory for one member, up to
// kKeptInAll for all the members a run keeps.
using KeptBytes = std::shared_ptr<std::vector<unsigned char>>;
constexpr uint64_t kKeptInMemory = uint64_t(16) << 20;
constexpr uint64_t kKeptInAll = uint64_t(64) << 20;
// Whether the bytes of the member of this stored name are to be kept.
using KeepName = std::function<bool(std::string_view name)>;

struct DecodedMember {
  uint64_t Index = 0;     // its place among the archive's entries
  std::string Name;       // stored path (UTF-8; CP437 names of DOS kinds converted)
  bool Regular = true;    // false: a directory, a link or a device (no row)
  bool HasCrc = false;    // false: see Problem
  uint32_t Crc = 0;
  uint64_t Size = 0;      // bytes decoded
  uint64_t Produced = 0;  // bytes counted against the budget
  int Year = 0, Month = 0, Day = 0;  // local date of its time; Year 0: none
  // Without a CRC: why there is none. With one: empty, or why the data,
  // decoded whole to its stated size, is identified by its own CRC-32
  // although it fails the archive's own check (a line for the log).
  std::string Problem;
  KeptBytes Data;         // its bytes, when kept and the CRC is there
};

// Receives each entry in archive order; answers false to stop the walk.
using DecodedReceiver = std::function<bool(const DecodedMember&)>;

// End-to-end fixture: a fresh board in a temporary directory (home with
// MORQ.CFG, an index directory, a node directory that is the run's current
// directory) and a way to run the built morq there and read what it left.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct BoardConfig {
  std::string indexDir;  // empty: the fixture's index directory
  std::string deleteDups = "N";
  std::string maxPercent = "50";
  std::string logFile;  // empty: the fixture's MORQ.LOG
  std::string deleteAds = "N";
  std::string failNote = "Upload declined: duplicates.";
};

class BoardTest : public ::testing::Test {
 protected:
  BoardTest();
  void WriteConfig(const BoardConfig& c = BoardConfig());
  // Runs morq with the words as its command line, in the node directory.
  // fileSizeLimit > 0 limits the size of every file the run writes
  // (RLIMIT_FSIZE), so that a write past it fails.
  RunResult Run(const std::vector<std::string>& words,
                const std::vector<std::string>& env = {}, long fileSizeLimit = 0) const;
  // The same for another program of the board (the sysop's tool).
  RunResult RunProgram(const std::string& binary, const std::vector<std::string>& words,
                       const std::vector<std::string>& env = {}, long fileSizeLimit = 0) const;
  // Starts morq without waiting (for tests that stop it); the caller waits.
  pid_t Start(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) const;
  // The same for another program of the board.
  pid_t StartProgram(const std::string& binary, const std::vector<std::string>& words,
                     const std::vector<std::string>& env = {}) const;
  std::string Home() const { return dir_.path() + "/home"; }
  std::string IndexDir() const { return dir_.path() + "/index"; }
  std::string Node() const { return dir_.path() + "/node"; }
  std::string LogPath() const { return dir_.path() + "/MORQ.LOG"; }
  std::string Log() const { return dir_.Read("MORQ.LOG"); }
  std::string NodeFile(const std::string& name) const { return dir_.Read("node/" + name); }
  std::string IndexFile(const std::string& name) const { return dir_.Read("index/" + name); }
  void WriteNode(const std::string& name, const std::string& bytes) const {
    dir_.Write("node/" + name, bytes);
  }
  void WriteIndex(const std::string& name, const std::string& bytes) const {
    dir_.Write("index/" + name, bytes);
  }
  bool NodeHas(const std::string& name) const { return dir_.Exists("node/" + name); }
  const TempDir& dir() const { return dir_; }
  // From now on the runs are made as a user that owns none of the board's
  // files (user nobody when the tests run as root, whom permission bits do
  // not bind; else the test's own user): the board's directories are opened
  // to everyone so that such a user reaches them, and the caller takes away
  // what that user may not write.
  void RunUnprivileged();

 private:
  bool unprivileged_ = false;
  pid_t Spawn(const std::string& binary, const std::vector<std::string>& words,
              const std::vector<std::string>& env, long fileSizeLimit, std::string& outPath,
              std::string& errPath) const;
  TempDir dir_;
};

// Joins lines with CR LF after each.
std::string CrLf(const std::vector<std::string>& lines);

// A member's line in the log: the mark, the name and the source, each
// starting at the next 14-column print zone.
std::string MemberLine(const std::string& mark, const std::string& name,
                       const std::string& source);

struct ZipEntry {
  std::string name;  // may hold "/" directories
  std::string content;
};

// Makes a ZIP with Info-ZIP zip (every member dated 7 March 2005, stored
// without extra attributes) at `zipPath`.
void MakeZip(const std::string& zipPath, const std::vector<ZipEntry>& entries);

// CRC text (8 upper-case hexadecimal digits) of the bytes.
std::string CrcText(const std::string& bytes);

// Adds keys CRC + "0000" to an advertisement index file.
void AddAdvertisements(const std::string& ndxPath, const std::vector<std::string>& crcs);

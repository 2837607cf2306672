/*
 * Exercises DosFile, which offers DOS open modes, text lines, numbered records and byte positions
 * over host files. A test usually writes a host file, opens it by its DOS name, acts through
 * DosFile and reads the raw bytes back to see what reached the disk. Positions and record numbers
 * count from one, and failures come back as FileError values. Output text stays buffered until a
 * flush or close, and after GatherWrites positioned writes are held back in a similar way, to be
 * flushed, discarded or sent out by Close.
 */
#include "dos/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dos/crc32.h"
#include "tests/support/temp_dir.h"

namespace {

// Collects lines until ReadLine returns false. A failed open yields one marker line instead of an
// empty list, so it cannot pass for a file that has no lines.
std::vector<std::string> ReadAllLines(const std::string& dosName) {
  DosFile f;
  std::vector<std::string> lines;
  if (f.Open(dosName, OpenMode::Input) != FileError::None) return {"<open failed>"};
  std::string line;
  while (f.ReadLine(line)) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(DosFileOutput, EmptiesAnExistingFileAtFirstWriteOutOrClose) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("OLD.TXT", "old content that is longer\r\n");
  {
    // Nothing is written and Close is not called, so the old content must be emptied when the
    // destructor runs at the end of this block.
    DosFile f;
    ASSERT_EQ(f.Open("old.txt", OpenMode::Output), FileError::None);
  }
  EXPECT_EQ(dir.Read("OLD.TXT"), "");

  dir.Write("OLD.TXT", "old content that is longer\r\n");
  DosFile f;
  ASSERT_EQ(f.Open("OLD.TXT", OpenMode::Output), FileError::None);
  ASSERT_EQ(f.WriteLine("new"), FileError::None);
  ASSERT_EQ(f.Write("tail"), FileError::None);
  // Buffered: nothing has reached the file, and the old text is still whole.
  EXPECT_EQ(dir.Read("OLD.TXT"), "old content that is longer\r\n");
  ASSERT_EQ(f.Flush(), FileError::None);
  EXPECT_EQ(dir.Read("OLD.TXT"), "new\r\ntail");
  // The file is emptied only once: text written after the first flush must follow "tail" and not
  // start the file again.
  ASSERT_EQ(f.WriteLine(""), FileError::None);
  f.Close();
  EXPECT_EQ(dir.Read("OLD.TXT"), "new\r\ntail\r\n");
}

TEST(DosFileAppend, StartsAtFirstEofMarkAmongLast128Bytes) {
  struct Case {
    std::string before;
    std::string after;  // once "NEW" CR LF is appended
  };
  const std::string pad200(200, 'x');
  // In the last case the file has 200 + 1 + 127 = 328 bytes, so the final 128 begin at offset 200,
  // exactly on the 1Ah. "NEW" CR LF then covers the mark and four of the 127 letters, leaving 123.
  // In the case before it the file has 201 bytes, the search begins at offset 73 and the 1Ah at
  // offset 0 is not seen.
  const Case cases[] = {
      {"A\r\n\x1a", "A\r\nNEW\r\n"},
      {"A\r\n", "A\r\nNEW\r\n"},
      {"", "NEW\r\n"},
      {"A\x1a\x1a", "ANEW\r\n"},
      // Nothing is cut off behind the text written over the 1Ah.
      {"A\x1a" "0123456789", "ANEW\r\n456789"},
      // A 1Ah further back than 128 bytes is content, not an end mark.
      {"\x1a" + pad200, "\x1a" + pad200 + "NEW\r\n"},
      {pad200 + "\x1a" + std::string(127, 'y'), pad200 + "NEW\r\n" + std::string(123, 'y')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // For the empty case no file is written at all, so Append has to create it.
    if (!c.before.empty()) dir.Write("LOG.TXT", c.before);
    DosFile f;
    ASSERT_EQ(f.Open("LOG.TXT", OpenMode::Append, Access::ReadWrite, Sharing::Shared),
              FileError::None);
    ASSERT_EQ(f.WriteLine("NEW"), FileError::None);
    f.Close();
    EXPECT_EQ(dir.Read("LOG.TXT"), c.after) << c.before.size();
  }
}

TEST(DosFileAppend, TwoWritersAtTheEndKeepEachOthersLines) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("LOG.TXT", "first\r\n");
  // Two descriptors on one file stand for two runs appending to one log.
  DosFile a;
  ASSERT_EQ(a.Open("LOG.TXT", OpenMode::Append), FileError::None);
  // DosFile refuses to append to a file this process already holds open, so a raw descriptor plays
  // the second writer.
  int other = open("LOG.TXT", O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "other\r\n", 7), 7);
  close(other);
  // When `a` was opened the end lay at offset 7, but "other" now occupies the seven bytes from
  // there. The line must go to the end as it is at write time, or it would overwrite the other
  // writer's text.
  ASSERT_EQ(a.WriteLine("mine"), FileError::None);
  a.Close();
  EXPECT_EQ(dir.Read("LOG.TXT"), "first\r\nother\r\nmine\r\n");
}

TEST(DosFileInput, LinesEndAtLfWithCrDroppedAndEofMarkEndsFile) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // The CR is byte 16384 and its LF comes first in the next block, so the reader cannot decide
  // about the CR before it has fetched more data.
  const std::string big(16383, 'b');  // its CR is the last byte of a read block
  // A CR is dropped before an LF or at the end of the file but kept in the middle of a line. Text
  // left without an LF still counts as a line, whereas an end mark right after an LF adds no empty
  // one. The 40000-byte line has to be pieced together from several blocks.
  const Case cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB", {"A", "B"}},
      {"A\r\nB\r", {"A", "B"}},
      {"", {}},
      {"\r\n\n", {"", ""}},
      {"A\rB\n", {"A\rB"}},
      {"A\r\n\x1a" "B\r\n", {"A"}},
      {"AB\x1a" "CD\r\n", {"AB"}},
      {"\x1a", {}},
      {big + "\r\nnext\r\n", {big, "next"}},
      {std::string(40000, 'c') + "\n", {std::string(40000, 'c')}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.Write("IN.TXT", c.bytes);
    EXPECT_EQ(ReadAllLines("IN.TXT"), c.lines) << c.bytes.substr(0, 20);
  }
}

TEST(DosFileInput, BytesStopAtEofMark) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("IN.TXT", "ab\x1a" "c");
  DosFile f;
  ASSERT_EQ(f.Open("IN.TXT", OpenMode::Input, Access::Read, Sharing::LockWrite), FileError::None);
  // AtEnd must not use up a byte: the next ReadByte still returns 'a'.
  EXPECT_FALSE(f.AtEnd());
  EXPECT_EQ(f.ReadByte(), 'a');
  EXPECT_EQ(f.ReadByte(), 'b');
  EXPECT_TRUE(f.AtEnd());
  // The -1 here means the end and not a failure, which is why ReadError stays None.
  EXPECT_EQ(f.ReadByte(), -1);
  EXPECT_EQ(f.ReadError(), FileError::None);
}

TEST(DosFileInput, ReadAtReadsByPositionWithoutMovingTheLines) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("IN.TXT", "one\r\ntwo\x1a" "tail");
  DosFile f;
  ASSERT_EQ(f.Open("IN.TXT", OpenMode::Input), FileError::None);
  std::string line;
  ASSERT_TRUE(f.ReadLine(line));
  char buf[16] = {};
  // Positioned reads see every byte, the end mark and what follows it too.
  EXPECT_EQ(f.ReadAt(6, buf, sizeof buf), 8u);
  // The first line takes bytes 1 to 5, so position 6 is the 't' of "two". Sixteen bytes were asked
  // for, but the file has 13 and only 8 of them are left.
  EXPECT_EQ(std::string(buf, 8), "two\x1a" "tail");
  EXPECT_EQ(f.ReadAt(20, buf, 4), 0u);
  ASSERT_TRUE(f.ReadLine(line));
  EXPECT_EQ(line, "two");
  EXPECT_EQ(f.ReadError(), FileError::None);
  DosFile out;
  ASSERT_EQ(out.Open("OUT.TXT", OpenMode::Output), FileError::None);
  // A file opened for Output cannot be read back, and ReadAt reports that as zero bytes.
  EXPECT_EQ(out.ReadAt(1, buf, 1), 0u);
}

TEST(DosFileOpen, FailuresCarryTheDosTexts) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  mkdir("SUB", 0755);
  dir.Write("SUB/FILE.TXT", "x");
  unsetenv("MORQ_DRIVE_Q");
  struct Case {
    const char* name;
    OpenMode mode;
    FileError want;
  };
  // Only a missing last component gives FileNotFound. A missing directory, a file used as a
  // directory and an unmapped drive all give PathNotFound, and naming a directory itself gives
  // AccessError.
  const Case cases[] = {
      {"MISSING.TXT", OpenMode::Input, FileError::FileNotFound},
      {"NODIR\\MISSING.TXT", OpenMode::Input, FileError::PathNotFound},
      {"NODIR\\MISSING.TXT", OpenMode::Output, FileError::PathNotFound},
      {"NODIR\\MISSING.TXT", OpenMode::Binary, FileError::PathNotFound},
      {"SUB\\FILE.TXT\\X", OpenMode::Input, FileError::PathNotFound},
      {"SUB\\FILE.TXT\\X", OpenMode::Append, FileError::PathNotFound},
      {"Q:\\MORQ.CFG", OpenMode::Input, FileError::PathNotFound},
      {"SUB", OpenMode::Input, FileError::AccessError},
      {"SUB", OpenMode::Output, FileError::AccessError},
      {"SUB", OpenMode::Random, FileError::AccessError},
      {"", OpenMode::Input, FileError::BadFileName},
  };
  for (const Case& c : cases) {
    DosFile f;
    EXPECT_EQ(f.Open(c.name, c.mode), c.want) << c.name << " " << int(c.mode);
    EXPECT_FALSE(f.IsOpen());
  }
  // The failed Output and Binary openings must not have created the missing directory on the way.
  EXPECT_FALSE(dir.Exists("NODIR"));
  EXPECT_STREQ(FileErrorText(FileError::AccessError), "Path/File access error");
  EXPECT_STREQ(FileErrorText(FileError::FileNotFound), "File not found");
  EXPECT_EQ(DosOpenErrorCode(FileError::None), 0);
  EXPECT_EQ(DosOpenErrorCode(FileError::FileNotFound), 2);
  EXPECT_EQ(DosOpenErrorCode(FileError::BadFileName), 3);
  EXPECT_EQ(DosOpenErrorCode(FileError::TooManyFiles), 4);
  EXPECT_EQ(DosOpenErrorCode(FileError::AccessError), 5);
}

TEST(DosFileOpen, ReadOnlyFileRefusesOutputButPlainBinaryFallsBackToReading) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("RO.DAT", "abc");
  chmod("RO.DAT", 0444);
  DosFile f;
  EXPECT_EQ(f.Open("RO.DAT", OpenMode::Output), FileError::AccessError);
  EXPECT_EQ(f.Open("RO.DAT", OpenMode::Append), FileError::AccessError);
  EXPECT_EQ(f.Open("RO.DAT", OpenMode::Binary, Access::ReadWrite, Sharing::Shared),
            FileError::AccessError);
  // The fallback applies only when no access was named: the explicit ReadWrite above was refused.
  // The file then opens for reading, so a later write fails with BadFileMode and leaves the bytes
  // alone.
  ASSERT_EQ(f.Open("RO.DAT", OpenMode::Binary), FileError::None);
  char buf[3];
  EXPECT_EQ(f.ReadAt(1, buf, 3), 3u);
  EXPECT_EQ(f.WriteAt(1, "z", 1), FileError::BadFileMode);
  EXPECT_EQ(dir.Read("RO.DAT"), "abc");
}

TEST(DosFileOpen, MissingFileIsCreatedEmptyByBinaryAndRandom) {
  // Access::Read is included because the file has to be created even when the caller asks only to
  // read it.
  const struct {
    OpenMode mode;
    Access access;
  } cases[] = {
      {OpenMode::Binary, Access::Default}, {OpenMode::Binary, Access::Read},
      {OpenMode::Random, Access::Default}, {OpenMode::Random, Access::Read},
      {OpenMode::Random, Access::ReadWrite}, {OpenMode::Append, Access::Default},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    DosFile f;
    ASSERT_EQ(f.Open("NEW.DAT", c.mode, c.access), FileError::None) << int(c.mode);
    EXPECT_EQ(f.Length(), 0);
    f.Close();
    EXPECT_TRUE(dir.Exists("NEW.DAT"));
    EXPECT_EQ(dir.Read("NEW.DAT"), "");
  }
}

TEST(DosFileOpen, OutputAndAppendRefuseAFileThisProcessHoldsOpen) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("MORQ.LOG", "line\r\n");
  DosFile held;
  ASSERT_EQ(held.Open("MORQ.LOG", OpenMode::Input), FileError::None);
  DosFile f;
  // The same file is reached by another case, by its absolute path and through a link, so the
  // check has to recognise the file itself and not compare the names given.
  EXPECT_EQ(f.Open("morq.log", OpenMode::Output), FileError::FileAlreadyOpen);
  EXPECT_EQ(f.Open(dir.path() + "/MORQ.LOG", OpenMode::Append), FileError::FileAlreadyOpen);
  symlink("MORQ.LOG", "ALIAS.LOG");
  EXPECT_EQ(f.Open("ALIAS.LOG", OpenMode::Append), FileError::FileAlreadyOpen);
  // Readers may share; nothing was emptied by the refused openings.
  ASSERT_EQ(f.Open("MORQ.LOG", OpenMode::Binary), FileError::None);
  f.Close();
  EXPECT_EQ(dir.Read("MORQ.LOG"), "line\r\n");
  held.Close();
  // Close must also end the claim on the file, or this opening would still be refused.
  EXPECT_EQ(f.Open("MORQ.LOG", OpenMode::Append), FileError::None);
}

TEST(DosFileRandom, RecordsByNumberFromOne) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  DosFile f;
  ASSERT_EQ(f.Open("MORQ.DAT", OpenMode::Random, Access::ReadWrite, Sharing::Shared, 38),
            FileError::None);
  EXPECT_EQ(f.RecordLength(), 38);
  // Record 2 starts at byte 39, so record 1 becomes a gap that reads as zeros. The short text is
  // padded with zeros to 38 bytes, which makes the length 2 * 38 = 76.
  ASSERT_EQ(f.WriteRecord(2, "second"), FileError::None);
  EXPECT_EQ(f.Length(), 76);
  std::string rec;
  EXPECT_EQ(f.ReadRecord(2, rec), 38u);
  EXPECT_EQ(rec, "second" + std::string(32, '\0'));
  EXPECT_EQ(f.ReadRecord(1, rec), 38u);
  EXPECT_EQ(rec, std::string(38, '\0'));
  EXPECT_EQ(f.ReadRecord(3, rec), 0u);
  EXPECT_EQ(f.WriteRecord(0, "x"), FileError::BadRecordNumber);
  // The byte offset of this record does not fit in int64_t, so the number has to be refused before
  // a multiplication could overflow.
  EXPECT_EQ(f.WriteRecord(INT64_MAX, "x"), FileError::BadRecordNumber);
  EXPECT_EQ(f.ReadRecord(INT64_MAX, rec), 0u);
  EXPECT_EQ(f.WriteRecord(1, std::string(39, 'z')), FileError::FieldOverflow);
  EXPECT_EQ(f.WriteLine("text"), FileError::BadFileMode);
  // A partial last record comes back as the bytes that exist.
  ASSERT_EQ(f.WriteAt(77, "abc", 3), FileError::None);
  EXPECT_EQ(f.ReadRecord(3, rec), 3u);
  EXPECT_EQ(rec, "abc");
  // Positions count from one, so position 0 reads nothing even though the file has data.
  EXPECT_EQ(f.ReadAt(0, &rec[0], 1), 0u);
  // Open is called while the object still holds MORQ.DAT. The new opening replaces the old one,
  // and the record length returns to the default of 128 instead of keeping 38.
  EXPECT_EQ(f.Open("OTHER.DAT", OpenMode::Random), FileError::None);
  EXPECT_EQ(f.RecordLength(), 128);
}

TEST(DosFileOpen, DescriptorIsNotInheritedAndNoFollowRefusesLinks) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("REAL.ZIP", "PK");
  symlink("REAL.ZIP", "LINK.ZIP");
  DosFile f;
  ASSERT_EQ(f.Open("REAL.ZIP", OpenMode::Binary, Access::Read), FileError::None);
  // With this flag set, a program started by exec does not receive the descriptor.
  EXPECT_NE(fcntl(f.Fd(), F_GETFD) & FD_CLOEXEC, 0);
  // The setting belongs to the object and holds for the openings that follow. A link is then
  // refused although its target exists, while the real file still opens.
  f.SetNoFollow(true);
  EXPECT_EQ(f.Open("LINK.ZIP", OpenMode::Binary, Access::Read), FileError::PathNotFound);
  EXPECT_EQ(f.Open("REAL.ZIP", OpenMode::Binary, Access::Read), FileError::None);
}

TEST(DosFileOpen, OnlyRegularFilesAndCharacterDevicesAreOpenedAndNothingWaits) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_EQ(mkfifo("FIFO.TXT", 0644), 0);
  alarm(20);  // a wait in open() or write() would end the test here
  for (OpenMode mode : {OpenMode::Input, OpenMode::Output, OpenMode::Append, OpenMode::Random,
                        OpenMode::Binary}) {
    DosFile f;
    EXPECT_EQ(f.Open("FIFO.TXT", mode), FileError::AccessError) << int(mode);
    EXPECT_FALSE(f.IsOpen());
  }
  // With a reader holding the FIFO open a writer could open it; still refused.
  int reader = open("FIFO.TXT", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Without a reader, a non-blocking open for writing fails on a FIFO anyway. With one it would
  // succeed, so this refusal has to come from the check of the file type.
  for (OpenMode mode : {OpenMode::Output, OpenMode::Append}) {
    DosFile f;
    EXPECT_EQ(f.Open("FIFO.TXT", mode, Access::Write), FileError::AccessError) << int(mode);
  }
  close(reader);
  EXPECT_TRUE(FileCrc32("FIFO.TXT").empty());
  // Cancels the timer, which would otherwise end the whole test process while a later test runs.
  alarm(0);

  // A character device is a file of the run: /dev/null takes every line.
  for (OpenMode mode : {OpenMode::Output, OpenMode::Append}) {
    DosFile f;
    ASSERT_EQ(f.Open("/dev/null", mode), FileError::None) << int(mode);
    EXPECT_EQ(f.WriteLine(std::string(100000, 'x')), FileError::None);
    EXPECT_EQ(f.Flush(), FileError::None);
  }
  DosFile in;
  ASSERT_EQ(in.Open("/dev/null", OpenMode::Input), FileError::None);
  EXPECT_TRUE(in.AtEnd());
}

TEST(DosFileGather, HeldBackWritesReadAndEndAsWritesMadeAtOnce) {
  // A file written piece by piece at once is the model: after every write the
  // gathering file gives the same length and the same bytes at every place,
  // and once flushed it holds the same bytes. Writes mostly follow on from the
  // last (as records and texts are appended); some start past the end (a
  // hole), overlap the end, land elsewhere, or pass the size held back.
  std::mt19937 rng(7);
  // The generator has a fixed seed, so the writes are repeated in the same order on each run and
  // the traced round number is enough to find a failure again.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const std::string start(rng() % 100, 'a');
    dir.Write("MODEL.DAT", start);
    dir.Write("HELD.DAT", start);
    DosFile model, held;
    ASSERT_EQ(model.Open("MODEL.DAT", OpenMode::Binary), FileError::None);
    ASSERT_EQ(held.Open("HELD.DAT", OpenMode::Binary), FileError::None);
    held.GatherWrites();
    for (int w = 0; w < 30; ++w) {
      const int64_t end = model.Length();
      int64_t pos = end + 1;
      // Five of the eight outcomes keep the default and append at end + 1. Case 0 leaves a gap of
      // 0 to 49 bytes, case 1 steps back up to 39 bytes but not below position 1, and case 2 picks
      // a place from 1 to end + 1.
      switch (rng() % 8) {
        case 0: pos = end + 1 + int64_t(rng() % 50); break;           // past the end
        case 1: pos = std::max<int64_t>(1, end + 1 - int64_t(rng() % 40)); break;  // over the end
        case 2: pos = 1 + int64_t(rng() % uint64_t(end + 1)); break;  // elsewhere
        default: break;
      }
      // About one write in seven is a third of kGatherBytes long, so a few of them in a round can
      // pass the size held back and force data out early.
      const size_t len = rng() % 7 == 0 ? DosFile::kGatherBytes / 3 : 1 + rng() % 60;
      std::string bytes(len, char('A' + w % 26));
      ASSERT_EQ(model.WriteAt(pos, bytes.data(), len), FileError::None);
      ASSERT_EQ(held.WriteAt(pos, bytes.data(), len), FileError::None);
      ASSERT_EQ(held.Length(), model.Length()) << w;
      // The range runs 20 places past the end, so some reads start where there is nothing to
      // return.
      const int64_t at = 1 + int64_t(rng() % uint64_t(model.Length() + 20));
      // The fill characters differ, so a byte that is counted as read but was not delivered shows
      // up in the comparison.
      std::string a(200, '?'), b(200, '!');
      const size_t got = model.ReadAt(at, a.data(), a.size());
      ASSERT_EQ(held.ReadAt(at, b.data(), b.size()), got) << w;
      ASSERT_EQ(a.substr(0, got), b.substr(0, got)) << w;
    }
    std::string ra, rb;
    ASSERT_EQ(model.ReadRecord(2, ra), held.ReadRecord(2, rb));
    EXPECT_EQ(ra, rb);
    ASSERT_EQ(held.FlushGathered(), FileError::None);
    EXPECT_EQ(dir.Read("HELD.DAT"), dir.Read("MODEL.DAT"));
  }
}

TEST(DosFileGather, NothingReachesTheFileBeforeTheFlushAndADiscardDropsIt) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("HELD.DAT", "0123456789");
  DosFile f;
  ASSERT_EQ(f.Open("HELD.DAT", OpenMode::Random, Access::Default, Sharing::Default, 4), FileError::None);
  f.GatherWrites();
  ASSERT_EQ(f.WriteRecord(4, "WXYZ"), FileError::None);  // a hole of two bytes before it
  ASSERT_EQ(f.WriteRecord(5, "AB"), FileError::None);
  EXPECT_EQ(f.Length(), 20);
  std::string r;
  EXPECT_EQ(f.ReadRecord(3, r), 4u);
  // Record 3 covers bytes 9 to 12: "89" comes from the disk, and the two zeros come from the gap
  // before the held-back record 4.
  EXPECT_EQ(r, std::string("89\0\0", 4));
  EXPECT_EQ(dir.Read("HELD.DAT"), "0123456789");
  f.DiscardGathered();
  // The length falls from 20 back to the 10 bytes on disk, because both held-back records are
  // forgotten.
  EXPECT_EQ(f.Length(), 10);
  f.GatherWrites();
  ASSERT_EQ(f.WriteRecord(4, "WXYZ"), FileError::None);
  f.Close();  // what is still held back goes out
  // The 10 old bytes, 2 zeros for the gap and 4 for record 4 make 16. The discarded record 5 must
  // not reappear.
  EXPECT_EQ(dir.Read("HELD.DAT"), std::string("0123456789\0\0WXYZ", 16));
}

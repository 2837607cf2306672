// Writes to a positional file held back in memory: one run of neighbouring
// bytes, and the length the file will have once the run is written. Reads
// of the file are overlaid with the run, so that whoever reads sees what
// the writes made; the bytes, the positions and the length after the run is
// written are exactly those of writing each piece at once. A file's length
// is taken once, when gathering begins. Used by DosFile (dos/dos_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class GatheredWrites {
 public:
  // Begins gathering over a file of `length` bytes (offsets from 0).
  void Begin(uint64_t length) {
    length_ = length;
    start_ = 0;
    bytes_.clear();
  }
  // The file's length once the run is written.
  uint64_t Length() const { return length_; }
  // Adds the bytes at `offset` to the run: true when they continue it (or
  // begin one); false, adding nothing, when they lie elsewhere.
  bool Add(uint64_t offset, const void* buf, size_t len);
  // The run: its offset and bytes (empty when nothing is held back).
  uint64_t RunOffset() const { return start_; }
  const std::string& Run() const { return bytes_; }
  // The run was written.
  void Written();
  // A write made straight to the file, past the run: the length follows it.
  void NoteWrite(uint64_t offset, size_t len);
  // Overlays [offset, offset + len) of `buf`, of which the file gave the
  // first `got` bytes, with the run and with the zeros between the file's
  // end and a run that starts past it; gives the count now valid.
  size_t Overlay(uint64_t offset, void* buf, size_t len, size_t got) const;

 private:
  uint64_t length_ = 0;
  uint64_t start_ = 0;
  std::string bytes_;
};

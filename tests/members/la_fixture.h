// Archives for the decoder tests, made in memory with libarchive's writer
// (7z, tar and its compressed forms, ISO 9660), and the committed fixtures
// of tests/members/data for the kinds no Debian library writes (LZH, CAB).
// The standard set is the four files every kind is checked with.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct FixtureFile {
  std::string Name;
  std::string Data;
};

inline std::vector<FixtureFile> StandardFiles() {
  std::string nums;
  // NUMS.TXT of the committed fixtures: 400 pseudo-random numbers; only its
  // CRC matters here, so the in-memory archives carry their own text.
  for (int i = 0; i < 400; ++i) nums += std::to_string((i * 7919) % 100000) + "\n";
  return {{"HELLO.TXT", "Hello, world\n"},
          {"NUMS.TXT", nums},
          {"EMPTY.TXT", ""},
          {"SUB/ARCHIVE.H", "#define ARCHIVE 1\n"}};
}

// CRC-32s of the committed fixtures' files, in the order above.
inline constexpr uint32_t kFixtureCrcs[] = {0x475A3FA6, 0xBE5CFB2F, 0x00000000, 0xC338B3E4};

inline la_ssize_t AppendToVector(struct archive*, void* data, const void* buf, size_t n) {
  auto* v = static_cast<std::vector<unsigned char>*>(data);
  const auto* p = static_cast<const unsigned char*>(buf);
  v->insert(v->end(), p, p + n);
  return la_ssize_t(n);
}

// format: "7zip", "ustar", "iso9660"; filter: "", "gzip", "xz", "bzip2", "zstd".
// `options` goes to archive_write_set_options (e.g. "7zip:compression-level=9").
inline std::vector<unsigned char> WriteArchive(const std::string& format, const std::string& filter,
                                               const std::vector<FixtureFile>& files,
                                               const std::string& options = "") {
  std::vector<unsigned char> out;
  struct archive* a = archive_write_new();
  // One call per writer: the "by name" calls would pull every writer in.
  if (format == "7zip") archive_write_set_format_7zip(a);
  if (format == "ustar") archive_write_set_format_ustar(a);
  if (format == "iso9660") archive_write_set_format_iso9660(a);
  if (filter == "gzip") archive_write_add_filter_gzip(a);
  if (filter == "xz") archive_write_add_filter_xz(a);
  if (filter == "bzip2") archive_write_add_filter_bzip2(a);
  if (filter == "zstd") archive_write_add_filter_zstd(a);
  if (!options.empty()) archive_write_set_options(a, options.c_str());
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, AppendToVector, nullptr);
  for (const auto& f : files) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.Name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(f.Data.size()));
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(a, e);
    if (!f.Data.empty()) archive_write_data(a, f.Data.data(), f.Data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::vector<unsigned char> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(MORQ_SOURCE_DIR) + "/tests/members/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

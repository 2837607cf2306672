// See settings.h.
#include "driver/settings.h"

#include <ini.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "dos/dos_file.h"
#include "dos/host_path.h"
#include "dos/services.h"
#include "members/archive_kinds.h"
#include "scan/clamd_address.h"

namespace {

// What a key's value is read as.
enum class ValueKind { Bool, Bytes, Seconds, Words, Text, HoldAccept };

// Kind and Field must agree: OnKey casts the void pointer by Kind with no check, so a Bytes row on
// a uint32_t field would write past it.
struct KeyRow {
  const char* Section;
  const char* Name;
  ValueKind Kind;
  void* (*Field)(Settings&);
};

// The member pointer is a template argument, so each use is a plain function whose address fits
// the constexpr table. OnKey also compares the returned address to recognise single keys.
template <auto Member>
void* FieldOf(Settings& s) { return &(s.*Member); }

// Does the same for a field one level down, inside Settings::Limits.
template <auto Member>
void* LimitOf(Settings& s) { return &(s.Limits.*Member); }

// Every key MORQ.INI knows. A new setting is one row here and one field in
// Settings.
constexpr KeyRow kKeys[] = {
    {"members", "formats", ValueKind::Words, FieldOf<&Settings::Formats>},
    {"members", "verify", ValueKind::Bool, FieldOf<&Settings::Verify>},
    {"limits", "archive_bytes", ValueKind::Bytes, LimitOf<&DecodeLimits::ArchiveBytes>},
    {"limits", "run_bytes", ValueKind::Bytes, LimitOf<&DecodeLimits::RunBytes>},
    {"limits", "disk_margin", ValueKind::Bytes, LimitOf<&DecodeLimits::DiskMarginBytes>},
    {"limits", "seconds", ValueKind::Seconds, LimitOf<&DecodeLimits::Seconds>},
    {"limits", "memory", ValueKind::Bytes, LimitOf<&DecodeLimits::MemoryBytes>},
    {"index", "power_loss", ValueKind::Bool, FieldOf<&Settings::PowerLoss>},
    {"index", "lock_wait", ValueKind::Seconds, FieldOf<&Settings::LockWaitSeconds>},
    {"index", "io_uring", ValueKind::Bool, FieldOf<&Settings::IoUring>},
    {"hook", "host", ValueKind::Text, FieldOf<&Settings::HookHost>},
    {"hook", "quarantine", ValueKind::Text, FieldOf<&Settings::HookQuarantine>},
    {"scan", "clamd", ValueKind::Text, FieldOf<&Settings::ScanClamd>},
    {"scan", "timeout", ValueKind::Seconds, FieldOf<&Settings::ScanTimeoutSeconds>},
    {"scan", "on_failure", ValueKind::HoldAccept, FieldOf<&Settings::ScanAcceptOnFailure>},
};

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// On false, out is left untouched, so the field keeps the value it had; ReadBytes, ReadHoldAccept
// and ReadSeconds follow the same rule.
bool ReadBool(std::string_view v, bool& out) {
  std::string l = Lower(v);
  for (const char* yes : {"yes", "y", "true", "on", "1"})
    if (l == yes) return out = true, true;
  for (const char* no : {"no", "n", "false", "off", "0"})
    if (l == no) return out = false, true;
  return false;
}

// A decimal count with an optional unit: K, M, G (or KB/KiB, ...), powers of 1024.
bool ReadBytes(std::string_view v, uint64_t& out) {
  size_t i = 0;
  uint64_t n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    uint64_t digit = uint64_t(v[i] - '0');
    // Tested before the multiplication, since unsigned overflow wraps silently. With n at
    // 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum and passes, while 6 is
    // refused.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    n = n * 10 + digit;
    ++i;
  }
  // At least one digit is required, so an empty value, "-5" and a bare "k" are all refused.
  if (i == 0) return false;
  while (i < v.size() && v[i] == ' ') ++i;
  std::string unit = Lower(v.substr(i));
  unsigned shift = 0;
  if (unit.empty() || unit == "b") shift = 0;
  else if (unit == "k" || unit == "kb" || unit == "kib") shift = 10;
  else if (unit == "m" || unit == "mb" || unit == "mib") shift = 20;
  else if (unit == "g" || unit == "gb" || unit == "gib") shift = 30;
  else return false;
  // The shift must not push bits out at the top: for G the largest count is 17179869183, one more
  // is refused.
  if (shift && n > (std::numeric_limits<uint64_t>::max() >> shift)) return false;
  // "64 MB" arrives here as n = 64 and shift = 20, which gives 67108864.
  out = n << shift;
  return true;
}

// on_failure: "hold" (false) or "accept" (true).
bool ReadHoldAccept(std::string_view v, bool& out) {
  std::string l = Lower(v);
  if (l == "hold") return out = false, true;
  if (l == "accept") return out = true, true;
  return false;
}

// Borrows the digit loop and overflow check of ReadBytes, then refuses anything but digits,
// because "5m" would otherwise read as 5242880 seconds. "30s" loses its s and gives 30; "30 s" is
// refused for the space left behind.
bool ReadSeconds(std::string_view v, uint32_t& out) {
  uint64_t n = 0;
  std::string l = Lower(v);
  if (!l.empty() && l.back() == 's') l.pop_back();
  if (!ReadBytes(l, n) || l.find_first_not_of("0123456789") != std::string::npos ||
      n > std::numeric_limits<uint32_t>::max())
    return false;
  out = uint32_t(n);
  return true;
}

// Clears the list first, so a key given again replaces the earlier words. Runs of separators make
// no empty words: "7z, ,RAR" gives 7z and rar.
void ReadWordList(std::string_view v, std::vector<std::string>& out) {
  out.clear();
  std::string word;
  for (char c : v) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!word.empty()) out.push_back(Lower(word)), word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(Lower(word));
}

// Shared by ReadLine and OnKey, which both get it as a void pointer. inih handles each line before
// asking for the next, so Line is the line of the key in hand. Label and Text are views and must
// outlive the parse.
struct ParseState {
  Settings& Out;
  std::string_view Label;
  std::string_view Text;
  size_t Pos = 0;
  int Line = 0;

  void Warn(const std::string& what) {
    Out.Warnings.push_back(std::string(Label) + " line " + std::to_string(Line) + ": " + what);
  }
};

// Expects a lower-cased name. A section exists only through its rows in kKeys, so one without keys
// counts as unknown.
bool IsKnownSection(std::string_view name) {
  for (const KeyRow& row : kKeys)
    if (name == row.Section) return true;
  return false;
}

// A section line: its name must be one this file knows, and nothing but a
// comment may follow it ("[members] formats = 7z" on one line sets nothing:
// the parser takes the section and drops the rest).
void NoteSectionLine(ParseState& p, std::string_view line) {
  const size_t open = line.find_first_not_of(" \t");
  if (open == std::string_view::npos || line[open] != '[') return;
  const size_t close = line.find(']', open);
  // An unclosed bracket is left to inih, which counts it as a bad line that ParseSettingsText then
  // reports.
  if (close == std::string_view::npos) return;
  const std::string name = Lower(line.substr(open + 1, close - open - 1));
  if (!IsKnownSection(name)) p.Warn("[" + name + "]: unknown section, its keys are ignored");
  std::string_view rest = line.substr(close + 1);
  // The carriage return is skipped too, so a file with CRLF line ends gets no false warning.
  const size_t text = rest.find_first_not_of(" \t\r");
  if (text != std::string_view::npos && rest[text] != ';' && rest[text] != '#')
    p.Warn("\"" + std::string(line.substr(open)) + "\": a key on the line of its [section] is ignored; put \"" +
           std::string(rest.substr(text)) + "\" on a line of its own below [" + name + "]");
}

// Hands inih one line at a time, so that the handler knows the line number;
// a line longer than inih's buffer is cut there and its rest skipped.
char* ReadLine(char* str, int num, void* stream) {
  auto& p = *static_cast<ParseState*>(stream);
  if (p.Pos >= p.Text.size() || num < 2) return nullptr;
  size_t end = p.Text.find('\n', p.Pos);
  if (end == std::string_view::npos) end = p.Text.size();
  std::string_view line = p.Text.substr(p.Pos, end - p.Pos);
  // Steps over the newline; after a last line without one, Pos ends beyond the text, which the
  // test at the top allows for.
  p.Pos = end + 1;
  ++p.Line;
  if (line.find('\0') != std::string_view::npos) line = line.substr(0, line.find('\0'));
  // Two bytes are kept for the newline and the terminator: with num at 200, at most 198 characters
  // of the line are copied.
  if (line.size() > size_t(num) - 2) {
    p.Warn("line too long, its end is ignored");
    line = line.substr(0, size_t(num) - 2);
  }
  NoteSectionLine(p, line);
  std::memcpy(str, line.data(), line.size());
  str[line.size()] = '\n';
  str[line.size() + 1] = '\0';
  return str;
}

// Returns 1 even for a key it does not know, because inih takes 0 as a parse error and the line
// would be reported a second time.
int OnKey(void* user, const char* section, const char* name, const char* value) {
  auto& p = *static_cast<ParseState*>(user);
  std::string sec = Lower(section), key = Lower(name);
  std::string where = "[" + sec + "] " + key;
  // Must stay ahead of the table search, so that an unknown key below [scan] switches the scan on
  // too.
  if (sec == "scan") p.Out.ScanOn = true;
  for (const KeyRow& row : kKeys) {
    if (sec != row.Section || key != row.Name) continue;
    void* field = row.Field(p.Out);
    bool ok = true;
    switch (row.Kind) {
      case ValueKind::Bool: ok = ReadBool(value, *static_cast<bool*>(field)); break;
      case ValueKind::Bytes: ok = ReadBytes(value, *static_cast<uint64_t*>(field)); break;
      case ValueKind::Seconds: ok = ReadSeconds(value, *static_cast<uint32_t*>(field)); break;
      case ValueKind::Words:
        ReadWordList(value, *static_cast<std::vector<std::string>*>(field));
        break;
      case ValueKind::Text: *static_cast<std::string*>(field) = value; break;
      case ValueKind::HoldAccept: ok = ReadHoldAccept(value, *static_cast<bool*>(field)); break;
    }
    if (!ok) p.Warn(where + ": value \"" + value + "\" does not read, the default is kept");
    if (ok && field == LimitOf<&DecodeLimits::MemoryBytes>(p.Out) && p.Out.Limits.MemoryBytes == 0) {
      // 0 would let the decoding child take all the memory an archive asks for.
      p.Out.Limits.MemoryBytes = DecodeLimits().MemoryBytes;
      p.Warn(where + ": 0 would lift the decoders' memory limit, the default is kept");
    }
    // Unknown words are only warned about; they stay in Formats.
    if (field == FieldOf<&Settings::Formats>(p.Out))
      for (const std::string& word : p.Out.Formats)
        if (!IsKindWord(word)) p.Warn(where + ": \"" + word + "\" names no archive kind, ignored");
    // Parsed here just for the warning: the address is dropped and ScanClamd keeps the text as
    // written, with no return to the default socket.
    if (field == FieldOf<&Settings::ScanClamd>(p.Out)) {
      ClamdAddress address;
      std::string why;
      if (!ParseClamdAddress(p.Out.ScanClamd, address, why))
        p.Warn(where + ": \"" + p.Out.ScanClamd + "\": " + why + "; no upload can be scanned");
    }
    // A value that did not read left the field as it was, so this catches a written 0.
    if (field == FieldOf<&Settings::ScanTimeoutSeconds>(p.Out) && p.Out.ScanTimeoutSeconds == 0) {
      p.Warn(where + ": 0 seconds leave no time for a scan, the default is kept");
      p.Out.ScanTimeoutSeconds = Settings{}.ScanTimeoutSeconds;
    }
    return 1;
  }
  // The keys of an unknown section were told with its line.
  if (sec.empty() || IsKnownSection(sec)) p.Warn(where + ": unknown key");
  return 1;
}

}  // namespace

// The name is appended directly, so this relies on dir keeping its trailing separator.
std::string SettingsNameFor(std::string_view configName) {
  std::string_view dir, last;
  SplitDosName(configName, dir, last);
  return std::string(dir) + "MORQ.INI";
}

// Adds to out without resetting it; LoadSettings puts the defaults in first.
void ParseSettingsText(std::string_view text, std::string_view fileLabel, Settings& out) {
  ParseState p{out, fileLabel, text};
  int bad = ini_parse_stream(ReadLine, &p, OnKey, &p);
  if (bad > 0) {
    // inih goes on after a bad line and returns the number of the first one, while p.Line has
    // moved on to the last line read. It is set back so that the warning names the right line.
    p.Line = bad;
    p.Warn("not a \"key = value\" line or a [section], ignored");
  }
}

bool LoadSettings(std::string_view dosName, Settings& out) {
  // The reset comes first, as it would wipe Path and any warning set before it.
  out = Settings{};
  out.Path = std::string(dosName);
  if (FileExists(dosName) == 0) return true;
  DosFile f;
  FileError e = f.Open(dosName, OpenMode::Binary, Access::Read, Sharing::Shared);
  // A settings file is small text; a larger one is refused rather than read.
  constexpr int64_t kMaxSize = 1 << 20;
  int64_t size = e == FileError::None ? f.Length() : -1;
  std::string text;
  if (size >= 0 && size <= kMaxSize) {
    // Sized for the whole file, then cut to the bytes ReadAt really delivered, so a short read
    // leaves no zero bytes at the end.
    text.resize(size_t(size));
    text.resize(f.ReadAt(1, text.data(), text.size()));
  }
  f.Close();
  if (e != FileError::None || size < 0 || size > kMaxSize) {
    out.Warnings.push_back(out.Path + ": " +
                           (e != FileError::None ? FileErrorText(e) : "larger than 1 MiB") +
                           ", not read");
    std::fprintf(stderr, "morq: %s\n", out.Warnings.back().c_str());
    return false;
  }
  out.Present = true;
  ParseSettingsText(text, out.Path, out);
  for (const std::string& w : out.Warnings) std::fprintf(stderr, "morq: %s\n", w.c_str());
  return true;
}

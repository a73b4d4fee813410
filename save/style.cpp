// Reading a style: the profile is read once, and every key is one lookup in
// its text, in a fixed order, with the buffer size that bounds its value.
#include "save/style.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/perrno.h"
#include "base/settings.h"
#include "run/host/ascii.h"
#include "run/host/host.h"
#include "run/host/text_pieces.h"
#include "run/host/whole_text.h"
#include "save/profile.h"

namespace {

// Buffer sizes of the profile reads: commands and report types may be long,
// paths and numbers are kept to 255 characters.
constexpr int kLongValue = 1024;
constexpr int kShortValue = 256;

// Each command, with its key in a normal run and in an incremental one.
struct CommandKey {
  StyleCommand Style::*command;
  const char* normal;
  const char* incremental;
};
const CommandKey kCommandKeys[] = {
    {&Style::pre, "Pre", "Pre"},
    {&Style::preDump, "PreDump", "PreIncrementalDump"},
    {&Style::firstDump, "FirstDump", "FirstIncrementalDump"},
    {&Style::dump, "Dump", "IncrementalDump"},
    {&Style::betweenDump, "BetweenDump", "BetweenIncrementalDump"},
    {&Style::lastDump, "LastDump", "LastIncrementalDump"},
    {&Style::postDump, "PostDump", "PostIncrementalDump"},
    {&Style::post, "Post", "Post"},
};

struct ReportType {
  const char* name;
  uint16_t flags;
};
const ReportType kReportTypes[] = {{"file", 1}};

// One style's keys of one profile, read once: every key is looked up in the
// text as it was read. A profile that cannot be read whole gives every key
// its default, as a lookup of the file would.
class StyleReader {
 public:
  StyleReader(const std::string& profilePath, const std::string& styleName)
      : path_(ProfileFilePath(profilePath.c_str())), styleName_(styleName) {
    readable_ = ReadWholeText(host(), path_, text_, error_);
  }
  std::string Read(const char* key, const char* defaultValue, int size,
                   bool* valueCut = nullptr) const {
    TextPieces pieces(text_);
    return ProfileLookup(pieces, styleName_.c_str(), key, defaultValue, size, valueCut);
  }
  // The path the profile was opened as, whether it was read whole, and the
  // error number when it was not.
  const std::string& Path() const { return path_; }
  bool Readable() const { return readable_; }
  int Error() const { return error_; }
  const std::string& Text() const { return text_; }

 private:
  std::string path_;
  const std::string& styleName_;
  std::string text_;  // empty when it could not be read whole
  bool readable_ = false;
  int error_ = 0;
};

// Decimal conversion: leading white space, one optional sign, digits up to
// the first other character; no digits gives 0. Values beyond the 32-bit
// range saturate at its ends, so a huge limit stays a huge limit.
int32_t ParseFileSize(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t value = 0;  // magnitude, held at most at -kMin
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > -kMin) value = -kMin;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > kMax ? kMax : value);
}

// Reads the report type `key` and stores the flags of its row; false, with
// the message, for a name the table does not hold.
bool ReadReportType(const StyleReader& style, const char* key, uint16_t& flags) {
  const std::string value = style.Read(key, "file", kLongValue);
  for (const ReportType& type : kReportTypes) {
    if (EqualNoCase(value, type.name)) {
      flags = type.flags;
      return true;
    }
  }
  host().Err() << key << ": invalid reporting type: " << value << '\n' << std::flush;
  return false;
}

// Joins texts with ", ".
std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// Why the style has no dump command, when the reason is one the user may
// not see: no profile where it was looked for, a profile that cannot be
// read (not a regular file, say), no such style in it, or an incremental
// run of a style that has only the plain dump command. Said on a line of
// its own above the error that follows.
void ExplainMissingDump(const StyleReader& reader, const std::string& profilePath,
                        const std::string& styleName, bool incremental) {
  const std::string& path = reader.Path();
  if (!reader.Readable()) {
    const int error = reader.Error();
    if (error == EFBIG || error == EINTR) return;  // told already, as a file left out; or stopped
    if (!settings.profilePlaces.empty() && !host().HasEntry(path)) {
      perrno.Message("no profile found; looked for " + Joined(settings.profilePlaces));
      return;
    }
    std::string what = host().ErrorText(error);
    if (path != profilePath) {
      what += " (a profile named without a directory is looked for in " +
              std::string(host().ProfileDir()) + ")";
    }
    perrno.Message(path, what);
    return;
  }
  TextPieces pieces(reader.Text());
  const std::vector<std::string> styles = ProfileSections(pieces, kLongValue);
  const bool found = std::any_of(styles.begin(), styles.end(), [&](const std::string& name) {
    return EqualNoCase(name, styleName);
  });
  if (!found) {
    perrno.Message(path, "no style [" + styleName + "]; " +
                             (styles.empty() ? std::string("it has no styles")
                                             : "its styles: " + Joined(styles)));
  } else if (incremental && !reader.Read("Dump", "", kLongValue).empty()) {
    perrno.Message("style \"" + styleName +
                   "\" has \"Dump\" but no \"IncrementalDump\", which /i runs");
  }
}

// The style's "ArchiveRecord", or the host's default record where it names
// none; false, with the message, when its value was cut.
bool ReadRecordKey(const StyleReader& reader, std::string& record) {
  const std::string defaultRecord = host().DefaultArchiveRecord();
  bool recordCut = false;
  record = reader.Read("ArchiveRecord", defaultRecord.c_str(), kLongValue, &recordCut);
  // Cut, the path would name another file.
  if (recordCut) {
    host().Err() << "ArchiveRecord: path longer than 1,023 characters\n" << std::flush;
    return false;
  }
  if (record.empty()) record = defaultRecord;
  return true;
}

}  // namespace

bool LoadStyle(const std::string& profilePath, const std::string& styleName, bool incremental,
               Style& style) {
  const StyleReader reader(profilePath, styleName);
  for (const CommandKey& key : kCommandKeys) {
    StyleCommand& command = style.*key.command;
    command.text =
        reader.Read(incremental ? key.incremental : key.normal, "", kLongValue, &command.cut);
  }
  if (style.dump.text.empty()) {
    ExplainMissingDump(reader, profilePath, styleName, incremental);
    host().Err() << "Error: no dump command for style \"" << styleName << "\"\n" << std::flush;
    return false;
  }

  style.saveList = reader.Read("SaveList", "", kShortValue);
  style.fileSize = ParseFileSize(reader.Read("FileSize", "0", kShortValue));
  // The separator is appended whether or not the value ends in one. The
  // file names are never cut to fit: a path too long for the host fails
  // when its file is created and is reported then like any other.
  const std::string defaultTemp = host().DefaultTemp();
  style.tempPath = reader.Read("Temp", defaultTemp.c_str(), kShortValue);
  // The default directory is the program's own and is made when missing; a
  // directory the style names is used as it is.
  style.tempIsDefault = style.tempPath == defaultTemp;
  style.tempPath += host().Separator();

  if (!ReadReportType(reader, "ReportUnsaved", style.unsavedReportType)) return false;

  // The archive attribute, as a DOS archiver clears it: a number read as
  // "FileSize" is, and the record where a host keeps the attribute itself
  // (an empty value is the default).
  style.clearArchive = ParseFileSize(reader.Read("ClearArchive", "0", kShortValue)) != 0;
  return ReadRecordKey(reader, style.archiveRecord);
}

bool ReadArchiveRecord(const std::string& profilePath, const std::string& styleName,
                       std::string& record) {
  return ReadRecordKey(StyleReader(profilePath, styleName), record);
}

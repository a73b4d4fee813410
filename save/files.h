// The save engine as the walk sees it: the style, the numbered list files
// and the report files of a save cycle in the style's Temp directory, the
// commands that take the lists, and the summary.
//
// The walk calls, per cycle: Begin, then AddFile / AddUnsaved for each file,
// then (unless in test mode) CloseList, CopyLists, RunDumps, and last
// PrintSummary. Operations that return bool return false after a fatal
// error, whose message is already on standard error; the run then ends with
// exit status 1 and nothing further is written or run. A command that cannot
// be started, exits non-zero or is killed is reported and remembered in
// CommandFailed(); the sequence still goes on.
//
// With the style's ClearArchive, each list has a spill beside it in Temp
// (durvoN.arc, made like the lists), which the host fills with what it
// needs of each file listed whose archive attribute is set; once the
// commands of a cycle ran without a stop, the spills of the lists whose
// dump command succeeded go to the host, which clears the attribute of
// those files (on POSIX: records them), and then all spills are deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "run/host/host.h"
#include "save/commands.h"
#include "save/style.h"

class Config;

class Files {
 public:
  Files() = default;  // its commands record today from the host's clock
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Reads the style `settings.styleName` from the profile. False (message
  // written) when the style has no dump command or an invalid report type.
  bool LoadStyle(const std::string& profilePath, bool incremental);

  bool Begin();
  bool AddFile(const DirEntry& entry, const Config& config);
  bool AddUnsaved(const DirEntry& entry, const Config& config);
  // Counts a modified file that cannot be written into any list or report.
  void CountUnsaved() { ++unsavedCount; }
  bool CloseList();
  // The cycle's commands. Both answer false when a stop signal came: nothing
  // more is run, and the cycle's list files are deleted. They are deleted
  // too when the final command that deletes them fails.
  bool CopyLists();
  bool RunDumps();
  // Deletes the cycle's list files (not saved.txt or unsaved.txt), as the
  // final command would; for a cycle that ends early.
  void DiscardLists();
  bool PrintSummary();
  // Closes whatever list or report file is still open (saved.txt in test
  // mode) at the end of the run; false after reporting a failed close.
  bool Finish();

  bool CommandFailed() const { return commands_.CommandFailed(); }

  // Cycle state and counters (the counters carry over from cycle to cycle).
  int64_t listCount = 0;
  int64_t fileCount = 0;
  int64_t byteCount = 0;
  int64_t unsavedCount = 0;

 private:
  bool StartList();
  // Size, date and their spaces: the start of a size-and-date line.
  // Appends the size in a field of 9, the date and the blanks around them.
  static void AppendSizeAndDate(const DirEntry& entry, std::string& line);

  // A list or report file with the path it was created under, by which
  // every failure to create, write or close it is reported. Writing to one
  // that is not open does nothing: no list is kept under Override bit 0x040.
  struct TextFile {
    std::unique_ptr<OutFile> stream;
    std::string path;
    bool IsOpen() const { return stream != nullptr; }
    bool Create(const std::string& name);
    bool Write(std::string_view text);
    bool Flush();
    bool Close();
  };

  TextFile listStream;  // the list file, or saved.txt in test mode
  TextFile unsavedStream;
  TextFile spillStream;  // the spill of the list being written, when recording
  // Makes `name` in the Temp directory as `file`, the cycle's first one
  // after PrepareTemp.
  bool CreateInTemp(TextFile& file, const std::string& name);
  // Before the cycle's first file in Temp (a relative Temp is another
  // directory in each cycle): judges whether another user may change it,
  // makes the default Temp directory, takes its lock and removes the lists
  // a killed run left there. False, said so, when Temp cannot be used;
  // `name` is the file the cycle needed.
  bool PrepareTemp(const std::string& name);

  // Hands the spills of the lists saved to the host, and deletes them all.
  void ClearArchive();
  // Tells what the host had to say about the archive attribute.
  void ReportArchiveNotices();

  Style style_;
  Commands commands_;
  bool recording_ = false;  // this cycle clears the archive attribute of what it saves
  std::string startDir_;    // where the cycle started, for the spills
  std::unique_ptr<ArchiveSpill> spill_;
  size_t cycleCommands_ = 0;  // the commands' records before this cycle's
  bool tempReady_ = false;    // this cycle's Temp judged, made when needed and locked
  int64_t listsMade_ = 0;     // list files of this cycle that were made
  std::string line_;          // the line being written, reused from file to file
  std::string spillLine_;
};

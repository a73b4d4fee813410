// The style: one section of the profile, read once before any directory is
// walked. It gives the commands of a save cycle, where the lists are
// copied, how long one list may grow, the Temp directory of the list and
// report files, and whether the modified files left out are reported.
#pragma once

#include <cstdint>
#include <string>

// One command of the style, as its key's line gave it.
struct StyleCommand {
  std::string text;  // empty: absent
  // The key's line was longer than the line buffer, so the text lost its
  // end: what is left may mean something else than the whole.
  bool cut = false;
};

struct Style {
  // The commands, each the normal or the incremental key's as the run is.
  // A loaded style always has its `dump`.
  StyleCommand pre;
  StyleCommand preDump;
  StyleCommand firstDump;
  StyleCommand dump;
  StyleCommand betweenDump;
  StyleCommand lastDump;
  StyleCommand postDump;
  StyleCommand post;

  std::string saveList;            // where the lists are copied; empty: nowhere
  int32_t fileSize = 0;            // bytes of names one list may reach; 0 or less: no limit
  std::string tempPath;            // the Temp value and one separator
  bool tempIsDefault = false;      // the Temp value is the host's default
  uint16_t unsavedReportType = 0;  // bit 0: the unsaved files are listed in a file
  // The files of a list whose dump command succeeded get their archive
  // attribute cleared, as a DOS archiver does ("ClearArchive" not 0).
  bool clearArchive = false;
  // Where the host keeps the attribute itself: its record of the files
  // saved ("ArchiveRecord"; empty where the host keeps none).
  std::string archiveRecord;
};

// Reads the style `styleName` of the profile `profilePath` into `style`,
// the incremental keys of the commands when `incremental`. False, with the
// message on standard error, when the style has no dump command, an
// invalid report type or an archive record path longer than a line holds;
// the keys are read in a fixed order, so that a missing dump command is
// told first, and the host's own keys come last.
bool LoadStyle(const std::string& profilePath, const std::string& styleName, bool incremental,
               Style& style);

// The style's "ArchiveRecord", or the host's default record where it names
// none; false, with the message, when its value was cut.
bool ReadArchiveRecord(const std::string& profilePath, const std::string& styleName,
                       std::string& record);

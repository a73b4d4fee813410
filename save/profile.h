// Looks one key up in one section of a profile file ("[section]" headers,
// "key = value" lines with the key in the first column), without regard to
// ASCII letter case, reading the file from its start on every call. The
// result is always some text: the value, or the default when the file, the
// section or the key is missing, or when the file cannot be read whole. Lines are read in pieces of
// size - 1 characters, carriage returns dropped, Ctrl-Z ending the file; the result is cut to size
// - 1 characters.
#pragma once

#include <string>
#include <vector>

class TextPieces;

// The lookup on a profile's text, read from `pieces` only as far as the
// value lies. `valueCut` (may be null) tells whether the key's line was
// longer than the buffer, so that the value lost its end; false for the
// default.
std::string ProfileLookup(TextPieces& pieces, const char* section, const char* key,
                          const char* defaultValue, int size, bool* valueCut = nullptr);

// The names of the sections of a profile's text, in order: the text between
// '[' and the first ']' of each header line.
std::vector<std::string> ProfileSections(TextPieces& pieces, int size);

// The path a profile file name is opened as: a name with neither '/' nor
// '\' lies in the host's fixed profile directory, any other is used as it is.
std::string ProfileFilePath(const char* fileName);

// The lookup on a file, opened as ProfileFilePath(fileName) says.
std::string ProfileString(const char* section, const char* key, const char* defaultValue, int size,
                          const char* fileName, bool* valueCut = nullptr);

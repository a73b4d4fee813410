#include "run/host/win_path.h"

#include <vector>

#include "run/host/ascii.h"

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDrive(std::string_view s) {
  return s.size() >= 2 && IsLetter(s[0]) && s[1] == ':';
}

// Splits `rest` at '\' onto `names`, dropping empty names and "." and
// taking one name off for each "..".
void AddNames(std::string_view rest, std::vector<std::string_view>& names) {
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find('\\', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view name = rest.substr(pos, end - pos);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    pos = end + 1;
  }
}

// The name that starts at `pos`, up to the next '\' or the end.
std::string_view NameAt(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {};
  size_t end = s.find('\\', pos);
  return s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

}  // namespace

size_t WinRootLength(std::string_view path) {
  if (path.size() >= 3 && IsDrive(path) && path[2] == '\\') return 3;
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return 0;
  if (path.substr(0, 4) == "\\\\?\\") {
    std::string_view volume = NameAt(path, 4);
    if (volume.empty() || path.size() <= 4 + volume.size()) return 0;
    return 4 + volume.size() + 1;
  }
  std::string_view server = NameAt(path, 2);
  if (server.empty()) return 0;
  size_t sharePos = 2 + server.size() + 1;
  std::string_view share = NameAt(path, sharePos);
  if (share.empty() || path.size() <= sharePos + share.size()) return 0;
  return sharePos + share.size() + 1;
}

std::string WinResolve(std::string_view cwd, std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  // The system's own prefixes: what follows is a drive, a share or a
  // volume.
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '?' || s[2] == '.') &&
      s[3] == '\\') {
    std::string rest = s.substr(4);
    if (StartsWithNoCase(rest, "UNC\\")) {
      s = "\\\\" + rest.substr(4);
    } else if (IsDrive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
      s = rest;
    } else {
      s = "\\\\?\\" + rest;
    }
  }

  std::string root;
  std::string_view rest;
  std::vector<std::string_view> names;
  if (s.size() >= 4 && s.compare(0, 4, "\\\\?\\") == 0) {
    std::string_view volume = NameAt(s, 4);
    if (volume.empty()) return std::string();
    root = "\\\\?\\" + std::string(volume) + "\\";
    rest = std::string_view(s).substr(std::min(s.size(), 4 + volume.size()));
  } else if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    std::string_view server = NameAt(s, 2);
    std::string_view share = NameAt(s, 2 + server.size() + 1);
    if (server.empty() || share.empty()) return std::string();
    root = "\\\\" + std::string(server) + "\\" + std::string(share) + "\\";
    rest = std::string_view(s).substr(std::min(s.size(), 2 + server.size() + 1 + share.size()));
  } else if (IsDrive(s)) {
    root = {AsciiUpper(s[0]), ':', '\\'};
    rest = std::string_view(s).substr(2);
  } else {
    size_t rootLength = WinRootLength(cwd);
    if (rootLength == 0) return std::string();
    root = std::string(cwd.substr(0, rootLength));
    if (s.empty() || s[0] != '\\') AddNames(cwd.substr(rootLength), names);
    rest = s;
  }
  AddNames(rest, names);

  std::string out = root;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\\';
    out += names[i];
  }
  return out;
}

std::string WinExtended(std::string_view absolute) {
  if (absolute.substr(0, 4) == "\\\\?\\") return std::string(absolute);
  if (absolute.substr(0, 2) == "\\\\") return "\\\\?\\UNC\\" + std::string(absolute.substr(2));
  return "\\\\?\\" + std::string(absolute);
}

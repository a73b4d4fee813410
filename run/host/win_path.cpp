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

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The position after the separators at `pos`.
size_t SkipSeparators(std::string_view s, size_t pos) {
  while (pos < s.size() && IsSeparator(s[pos])) ++pos;
  return pos;
}

// The end of the name at `pos`: the next separator, or the end.
size_t NameEnd(std::string_view s, size_t pos) {
  while (pos < s.size() && !IsSeparator(s[pos])) ++pos;
  return pos;
}

// The names of a path below its root as Windows keeps them: a name before
// a separator loses one trailing dot, the last name every trailing dot and
// blank; "." and ".." stay for the walk, and so does each separator as
// typed.
std::string TrimNames(std::string_view rest) {
  std::string out;
  for (size_t pos = 0; pos < rest.size();) {
    const size_t end = NameEnd(rest, pos);
    std::string_view name = rest.substr(pos, end - pos);
    const bool last = end == rest.size();
    if (name != "." && name != "..") {
      if (last) {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
      } else if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
      }
    }
    out += name;
    if (!last) out += rest[end];
    pos = end + 1;
  }
  return out;
}

// The share whose server name starts at `pos`: its root "\\server\share\"
// and where the path below it starts; a server without a share gives
// "\\server", which names nothing.
void ShareAt(std::string_view s, size_t pos, WinArgument& out, size_t& restPos) {
  const size_t serverEnd = NameEnd(s, pos);
  out.root = "\\\\" + std::string(s.substr(pos, serverEnd - pos));
  restPos = serverEnd;
  if (serverEnd == s.size()) return;
  const size_t shareEnd = NameEnd(s, serverEnd + 1);
  if (shareEnd == serverEnd + 1) return;
  out.root += "\\" + std::string(s.substr(serverEnd + 1, shareEnd - serverEnd - 1)) + "\\";
  restPos = shareEnd;
}

}  // namespace

WinArgument WinSplitArgument(std::string_view cwd, std::string_view argument,
                             const std::function<std::string(char drive)>& driveDir) {
  std::string s(argument);
  // "dir\" on the command line gives dir" (a backslash before a quote
  // makes it a quote), and no Windows name holds a quote.
  if (!s.empty() && s.back() == '"') s.back() = '\\';
  WinArgument out;
  size_t restPos = 0;
  bool literal = false;
  const bool twoSeparators = s.size() >= 2 && IsSeparator(s[0]) && IsSeparator(s[1]);
  const bool prefixed =
      twoSeparators && s.size() >= 4 && (s[2] == '?' || s[2] == '.') && IsSeparator(s[3]);
  if (prefixed) {
    // What follows the prefix is a share, a drive or a volume; "\\?\" is
    // taken literally, as the system takes it.
    literal = s.compare(0, 4, "\\\\?\\") == 0;
    const std::string_view body = std::string_view(s).substr(4);
    if (StartsWithNoCase(body, "UNC") && body.size() > 3 && IsSeparator(body[3])) {
      ShareAt(s, 8, out, restPos);
    } else if (IsDrive(body) && (body.size() == 2 || IsSeparator(body[2]))) {
      out.root = {AsciiUpper(body[0]), ':', '\\'};
      restPos = 6;
    } else {
      const size_t end = NameEnd(s, 4);
      out.root = "\\\\?\\" + s.substr(4, end - 4) + "\\";
      restPos = end;
    }
  } else if (twoSeparators) {
    ShareAt(s, 2, out, restPos);
  } else if (IsDrive(s)) {
    const char drive = AsciiUpper(s[0]);
    restPos = 2;
    if (s.size() == 2 || IsSeparator(s[2])) {
      out.root = {drive, ':', '\\'};
    } else if (!(cwd.size() >= 2 && AsciiUpper(cwd[0]) == drive && cwd[1] == ':')) {
      // A name in another drive's current directory; on the current drive
      // the walk starts where it is.
      out.root = driveDir(drive);
      if (out.root.empty()) out.root = {drive, ':', '\\'};
    }
  }
  if (!out.root.empty()) restPos = SkipSeparators(s, restPos);
  const std::string_view rest = std::string_view(s).substr(restPos);
  out.rest = literal ? std::string(rest) : TrimNames(rest);
  // "..." and the like: trimmed to nothing, the current directory (an
  // empty argument would be the root).
  if (out.root.empty() && out.rest.empty() && !s.empty()) out.rest = ".";
  return out;
}

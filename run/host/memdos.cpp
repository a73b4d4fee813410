// The in-memory DOS: a tree of nodes whose children keep the order in which
// they were added, which is the order a directory search returns them.
#include "run/host/memdos.h"

#include <algorithm>

#include "run/host/ascii.h"
#include "run/host/dos_time.h"
#include "run/host/path_spill.h"

// Keeps a directory tree in memory and answers the Host calls from it. A path goes through Split,
// then component by component through Step, starting at the root or at cwd_, which ChangeDir and
// EnterDir move only once every check has passed. Each directory owns its children, while parent
// links and cwd_ are plain pointers into that tree. Calls that fail leave a DOS error number in
// lastError_, which successful calls do not reset. A node's address doubles as its directory
// identity, linking what ReadDir lists to what EnterDir later accepts.
struct MemDos::Node {
  std::string name;
  bool isDir = false;
  bool denied = false;
  bool stranded = false;  // the next ".." from here fails
  uint8_t attrib = 0;
  // The packed DOS form of 1 January 1995, the same default as AddFile's. Directories keep it,
  // since MakeDirNodes sets no date.
  uint16_t date = 0x1e21;
  // Counts only while sizeFromContent is false, so a test can list a huge file without holding its
  // bytes.
  int64_t size = 0;
  bool sizeFromContent = true;
  std::string content;
  // Not owning, as a shared pointer here would form a cycle with children. Null for the root,
  // which is how CurrentDir and ReadDir recognise it.
  Node* parent = nullptr;
  std::vector<std::shared_ptr<Node>> children;

  int64_t Size() const { return sizeFromContent ? static_cast<int64_t>(content.size()) : size; }
};

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return EqualNoCase(a, b);
}

// A path taken apart: whether it starts at the root, and its components
// (empty ones dropped).
struct SplitPath {
  bool absolute = false;
  std::vector<std::string> parts;
};

// Splits without looking at the tree: "c:\tmp\\a" gives absolute with {tmp, a}, "sub/b" gives
// relative with {sub, b}, and an empty path gives relative with no parts.
SplitPath Split(const std::string& path) {
  SplitPath split;
  size_t i = 0;
  // The drive prefix alone makes the path absolute, so "c:tmp" means "\tmp". Another drive letter
  // is not recognised and stays part of the first component.
  if (path.size() >= 2 && (path[0] == 'c' || path[0] == 'C') && path[1] == ':') {
    split.absolute = true;
    i = 2;
  }
  if (i < path.size() && IsPathSeparator(path[i])) split.absolute = true;
  while (i < path.size()) {
    while (i < path.size() && IsPathSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsPathSeparator(path[i])) ++i;
    if (i > start) split.parts.push_back(path.substr(start, i - start));
  }
  return split;
}

}  // namespace

using Node = MemDos::Node;

namespace {

Node* Child(const Node* dir, std::string_view name) {
  for (const auto& child : dir->children)
    if (SameName(child->name, name)) return child.get();
  return nullptr;
}

// One step from a directory: ".", ".." or a child.
Node* Step(Node* dir, const std::string& part) {
  if (part == ".") return dir;
  // The root has no parent, so ".." there stays at the root instead of failing.
  if (part == "..") return dir->parent != nullptr ? dir->parent : dir;
  return Child(dir, part);
}

}  // namespace

// A file being written: appends to its node, which it keeps alive even when
// the file is removed meanwhile.
class MemOutFile : public OutFile {
 public:
  // The limit is copied when the file is created, so a later FailWritesAt does not affect files
  // already open. The MemDos must outlive this object, which refers to it.
  MemOutFile(std::shared_ptr<Node> node, MemDos& dos, int64_t limit)
      : node_(std::move(node)), dos_(dos), limit_(limit) {}

  // With a limit of 10 and 8 bytes held, writing 5 would make 13: the first 2 are kept and the
  // call fails. A write that ends exactly at 10 succeeds.
  bool Write(std::string_view text) override {
    // A failure is permanent: once one write has failed, later ones add nothing, even if they
    // would fit.
    if (failed_ || closed_) return Fail();
    std::string& content = node_->content;
    if (limit_ >= 0 && static_cast<int64_t>(content.size() + text.size()) > limit_) {
      // The bytes up to the limit make it to the disk.
      if (static_cast<int64_t>(content.size()) < limit_)
        content.append(text.substr(0, static_cast<size_t>(limit_) - content.size()));
      return Fail();
    }
    content.append(text);
    return true;
  }

  int64_t Tell() const override { return static_cast<int64_t>(node_->content.size()); }

  bool Flush() override {
    // The error is set again because other calls on the same MemDos may have replaced it since the
    // write failed.
    if (failed_) dos_.lastError_ = MemDos::kWriteFault;
    return !failed_;
  }

  bool Close() override {
    closed_ = true;
    if (failed_) dos_.lastError_ = MemDos::kWriteFault;
    return !failed_;
  }

 private:
  bool Fail() {
    failed_ = true;
    dos_.lastError_ = MemDos::kWriteFault;
    return false;
  }

  std::shared_ptr<Node> node_;
  MemDos& dos_;
  int64_t limit_;
  bool failed_ = false;
  bool closed_ = false;
};

// cwd_ is initialised from root_, so root_ has to stay declared before it in the class.
MemDos::MemDos() : root_(std::make_shared<Node>()), cwd_(root_.get()) {
  root_->isDir = true;
  root_->attrib = kAttrDirectory;
}

MemDos::~MemDos() = default;

// An empty path yields the current directory itself. Denied directories are not checked here, so
// files below one can still be found.
Node* MemDos::Find(const std::string& path, int* error) const {
  SplitPath split = Split(path);
  Node* node = split.absolute ? root_.get() : cwd_;
  for (size_t i = 0; i < split.parts.size(); ++i) {
    Node* next = node->isDir ? Step(node, split.parts[i]) : nullptr;
    if (next == nullptr) {
      if (error != nullptr)
        *error = (node->isDir && i + 1 == split.parts.size()) ? kFileNotFound : kPathNotFound;
      return nullptr;
    }
    node = next;
  }
  return node;
}

// Does not check that the leaf exists: CreateFile and RemoveFile each decide what its absence
// means. A bare name gives the current directory.
Node* MemDos::ParentOf(const std::string& path, std::string& leaf) const {
  SplitPath split = Split(path);
  leaf.clear();
  if (split.parts.empty()) return nullptr;
  Node* node = split.absolute ? root_.get() : cwd_;
  for (size_t i = 0; i + 1 < split.parts.size(); ++i) {
    node = Step(node, split.parts[i]);
    if (node == nullptr || !node->isDir) return nullptr;
  }
  leaf = split.parts.back();
  // These name a directory already reached, not an entry that could be created or removed in one.
  if (leaf == "." || leaf == "..") return nullptr;
  return node;
}

// Existing directories are reused as they are. Step never returns null for "." or "..", so new
// nodes are made only for real names, and the result is never null.
Node* MemDos::MakeDirNodes(const std::string& path) {
  SplitPath split = Split(path);
  Node* node = split.absolute ? root_.get() : cwd_;
  for (const std::string& part : split.parts) {
    Node* next = Step(node, part);
    if (next == nullptr) {
      auto made = std::make_shared<Node>();
      made->name = part;
      made->isDir = true;
      made->attrib = kAttrDirectory;
      made->parent = node;
      next = made.get();
      node->children.push_back(std::move(made));
    } else if (!next->isDir) {
      // A later call wins: the file becomes a directory.
      next->isDir = true;
      next->attrib = kAttrDirectory;
      next->content.clear();
    }
    node = next;
  }
  return node;
}

void MemDos::AddDir(const std::string& path, uint8_t attrib) {
  Node* dir = MakeDirNodes(path);
  dir->attrib = static_cast<uint8_t>(kAttrDirectory | attrib);
}

void MemDos::AddFile(const std::string& path, const std::string& content, uint8_t attrib,
                     uint16_t date, int64_t size) {
  SplitPath split = Split(path);
  if (split.parts.empty()) return;
  std::string leaf = split.parts.back();
  split.parts.pop_back();
  // The directory part is joined again for MakeDirNodes: "c:\a\f.txt" gives "\a\". A bare relative
  // name gives an empty string, which resolves to the current directory.
  std::string dirPath = split.absolute ? "\\" : "";
  for (const std::string& part : split.parts) dirPath += part + "\\";
  Node* dir = MakeDirNodes(dirPath);
  Node* file = Child(dir, leaf);
  if (file == nullptr) {
    auto made = std::make_shared<Node>();
    made->name = leaf;
    made->parent = dir;
    file = made.get();
    dir->children.push_back(std::move(made));
  }
  file->isDir = false;
  file->children.clear();
  file->content = content;
  file->attrib = attrib;
  file->date = date;
  // Any negative size makes the listed size follow the content, also after it changes. Otherwise
  // the given size stands until CreateFile rewrites the file.
  file->sizeFromContent = size < 0;
  file->size = size;
}

void MemDos::DenyDir(const std::string& path) {
  if (Node* dir = Find(path)) dir->denied = true;
}

// The pointer leads into the node, so it shows later writes and is valid only as long as the node
// lives.
const std::string* MemDos::FileContent(const std::string& path) const {
  Node* node = Find(path);
  return (node != nullptr && !node->isDir) ? &node->content : nullptr;
}

bool MemDos::Exists(const std::string& path) const {
  return Find(path) != nullptr;
}

const char* MemDos::GetEnv(const char* name) {
  auto found = env.find(name);
  return found == env.end() ? nullptr : found->second.c_str();
}

std::string MemDos::ErrorText(int error) const {
  switch (error) {
    case kFileNotFound:
      return "File not found";
    case kPathNotFound:
      return "Path not found";
    case kAccessDenied:
      return "Access denied";
    case kWriteFault:
      return "Write fault";
  }
  return "Error " + std::to_string(error);
}

void MemDos::StrandDir(const std::string& path) {
  if (Node* dir = Find(path)) dir->stranded = true;
}

bool MemDos::ChangeDir(const std::string& path) {
  // Only the exact path ".." triggers this, and the flag is cleared so that the failure happens
  // once and the next climb works.
  if (path == ".." && cwd_->stranded) {
    cwd_->stranded = false;
    lastError_ = kPathNotFound;
    return false;
  }
  SplitPath split = Split(path);
  Node* node = split.absolute ? root_.get() : cwd_;
  for (const std::string& part : split.parts) {
    Node* next = Step(node, part);
    if (next == nullptr || !next->isDir) {
      lastError_ = kPathNotFound;
      return false;
    }
    // Denial applies to entering by name, also midway through a longer path. Climbing through ".."
    // into a denied directory is allowed.
    if (next->denied && part != "." && part != "..") {
      lastError_ = kAccessDenied;
      return false;
    }
    node = next;
  }
  // An empty path is refused here, although Find takes it as the current directory. "\" and "c:"
  // also have no parts but are absolute, and lead to the root.
  if (split.parts.empty() && !split.absolute) {
    lastError_ = kPathNotFound;
    return false;
  }
  cwd_ = node;
  return true;
}

// Collects nodes from the current directory upwards, then joins them in reverse: {SUB, DATA}
// becomes "C:\DATA\SUB". Only the root's path ends in a separator.
std::string MemDos::CurrentDir() {
  std::vector<const Node*> chain;
  for (const Node* node = cwd_; node->parent != nullptr; node = node->parent) chain.push_back(node);
  std::string path = "C:\\";
  for (size_t i = chain.size(); i-- > 0;) {
    path += chain[i]->name;
    if (i > 0) path += '\\';
  }
  return path;
}

namespace {

// A node's identity: its address, which no other node has while it lives.
DirId IdOf(const Node* node) {
  return DirId{0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node))};
}

// A file's content as it was when it was opened.
class MemSource : public TextSource {
 public:
  explicit MemSource(std::string content) : content_(std::move(content)) {}
  size_t Read(char* buffer, size_t size) override {
    // pos_ advances by what was really copied, so it never passes the end, where copy would throw.
    // At the end the call returns 0.
    const size_t n = content_.copy(buffer, size, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string content_;
  size_t pos_ = 0;
};

}  // namespace

bool MemDos::ReadDir(DirListing& out) {
  out.Reset();
  auto fill = [&out](const std::string& name, const Node* node, uint8_t attrib, int64_t size) {
    DirEntry& entry = out.Append(name);
    entry.attrib = attrib;
    entry.time = 0;
    entry.date = node->date;
    entry.size = size;
    entry.id = IdOf(node);
    entry.statError = 0;
    entry.stamp = FileStamp{};
    // The packed date serves as the modification stamp. RecordArchived compares a spill's modified
    // value with the node's date, so both must keep the same form.
    entry.stamp.modified = node->date;
    entry.clearable = !node->isDir;
  };
  if (cwd_->parent != nullptr) {
    fill(".", cwd_, kAttrDirectory, 0);
    fill("..", cwd_->parent, kAttrDirectory, 0);
  }
  for (const auto& child : cwd_->children)
    fill(child->name, child.get(), child->attrib, child->isDir ? 0 : child->Size());
  return true;
}

std::unique_ptr<ArchiveSpill> MemDos::NewArchiveSpill(const std::string& startDir) {
  return std::make_unique<PathSpill>(startDir, LineEnd());
}

// Each spill is itself a file in this tree: its first line is the start directory and each later
// one describes a file below it. Missing or empty spills and lines that do not parse are skipped.
void MemDos::RecordArchived(const std::vector<std::string>& spills) {
  for (const std::string& spill : spills) {
    const std::string* content = FileContent(spill);
    if (content == nullptr) continue;
    MemSource source(*content);
    PathSpillLines lines(source);
    std::string start;
    std::string line;
    if (!lines.Next(start)) continue;
    PathSpillLine file;
    while (lines.Next(line)) {
      if (!ParsePathSpillLine(line, file)) continue;
      const std::string path = start + "\\" + std::string(file.path);
      Node* node = Find(path);
      // A file changed since it was listed keeps its attribute: one listed with 100 bytes that now
      // has 120 still counts as unsaved.
      if (node == nullptr || node->isDir || node->Size() != file.size ||
          node->date != file.modified) {
        continue;
      }
      node->attrib &= static_cast<uint8_t>(~kAttrArchive);
      archiveCleared.push_back(path);
    }
  }
}

bool MemDos::EnterDir(const DirEntry& entry, size_t depth) {
  Node* next = Child(cwd_, entry.name);
  // Comparing identities as well as names refuses a directory that has taken the place of the one
  // listed under the same name.
  if (next == nullptr || !next->isDir || IdOf(next) != entry.id) {
    lastError_ = kPathNotFound;
    return false;
  }
  if (next->denied) {
    lastError_ = kAccessDenied;
    return false;
  }
  cwd_ = next;
  // Must follow the move, because CurrentDir reads cwd_.
  entered.push_back(WalkStep{depth, CurrentDir()});
  return true;
}

// Only logs, moving nowhere. Subdirectories lie one level deeper than their parent: depth 0 with
// "C:\" and DATA records depth 1 and "C:\DATA", the form EnterDir records.
void MemDos::WillEnter(size_t depth, const std::string& dirPath,
                       const std::vector<const DirEntry*>& subdirs, size_t /*pathLength*/,
                       std::shared_ptr<const EnterTest> /*below*/) {
  for (const DirEntry* entry : subdirs) {
    std::string path = dirPath;
    if (path.empty() || !IsPathSeparator(path.back())) path += '\\';
    path += entry->name;
    announced.push_back(WalkStep{depth + 1, path});
  }
}

bool MemDos::CurrentDirId(DirId& id) {
  id = IdOf(cwd_);
  return true;
}

bool MemDos::MakeDirs(const std::string& path) {
  return MakeDirNodes(path) != nullptr;
}

std::unique_ptr<TextSource> MemDos::OpenText(const std::string& path) {
  int error = kFileNotFound;
  Node* node = Find(path, &error);
  if (node == nullptr) {
    lastError_ = error;
    return nullptr;
  }
  if (node->isDir) {
    lastError_ = kAccessDenied;
    return nullptr;
  }
  return std::make_unique<MemSource>(node->content);
}

LockResult MemDos::LockRun(const std::string& path) {
  // Logged before the answer, so refused requests appear too. No lock file is added to the tree.
  locks.push_back(path);
  if (lockResult == LockResult::kRefused) lastError_ = kAccessDenied;
  return lockResult;
}

std::string MemDos::CopyListsCommand(const std::string& base,
                                     const std::string& destination) const {
  return "copy " + base + "*.txt " + destination;
}

std::string MemDos::DeleteListsCommand(const std::string& base) const {
  return "del " + base + "*.txt";
}

// An existing file is emptied in place, keeping its node and its position in the listing. A new
// one goes to the end.
std::unique_ptr<OutFile> MemDos::CreateFile(const std::string& path) {
  std::string leaf;
  Node* dir = ParentOf(path, leaf);
  if (dir == nullptr) {
    lastError_ = kPathNotFound;
    return nullptr;
  }
  std::shared_ptr<Node> file;
  // Looks for the shared pointer itself, as Child returns a plain one and MemOutFile needs to
  // share ownership.
  for (const auto& child : dir->children)
    if (SameName(child->name, leaf)) file = child;
  if (file != nullptr && (file->isDir || (file->attrib & kAttrReadOnly) != 0)) {
    lastError_ = kAccessDenied;
    return nullptr;
  }
  if (file == nullptr) {
    file = std::make_shared<Node>();
    file->name = leaf;
    file->parent = dir;
    dir->children.push_back(file);
  }
  file->content.clear();
  file->sizeFromContent = true;
  // Replaces all earlier attributes and marks the file as changed since the last save.
  file->attrib = kAttrArchive;
  file->date = PackDosDate(today.year, today.month, today.day);
  return std::make_unique<MemOutFile>(file, *this, failWritesAt_);
}

bool MemDos::RemoveFile(const std::string& path) {
  std::string leaf;
  Node* dir = ParentOf(path, leaf);
  if (dir == nullptr) {
    lastError_ = kPathNotFound;
    return false;
  }
  auto found = std::find_if(dir->children.begin(), dir->children.end(),
                            [&leaf](const auto& child) { return SameName(child->name, leaf); });
  if (found == dir->children.end()) {
    lastError_ = kFileNotFound;
    return false;
  }
  if ((*found)->isDir || ((*found)->attrib & kAttrReadOnly) != 0) {
    lastError_ = kAccessDenied;
    return false;
  }
  (*found)->parent = nullptr;
  // Drops only the tree's reference. A MemOutFile still open on the node can go on writing, but no
  // path finds it any more.
  dir->children.erase(found);
  return true;
}

CommandResult MemDos::RunCommand(const std::string& command) {
  commands.push_back(command);
  CommandResult result;
  // 123 characters still pass, 124 do not. The check comes before onCommand, so a test's handler
  // never sees a command that is too long.
  if (command.size() > 123) return result;  // logged, but not started
  if (onCommand) return onCommand(command);
  result.started = true;
  return result;
}

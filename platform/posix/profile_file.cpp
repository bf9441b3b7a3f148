// Private profile (INI) files natively: the same text format Windows reads and
// writes. A write rewrites the whole file through a temporary file in the same
// directory and a rename, so a failure at any point leaves the old file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_state.h"

namespace lustrado::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One line of the file with its own terminator, kept byte for byte.
struct Line {
  std::string text;  // without terminator
  std::string end;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    size_t textEnd = (nl > start && content[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back({content.substr(start, textEnd - start), content.substr(textEnd, nl + 1 - textEnd)});
    start = nl + 1;
  }
  return lines;
}

// The section named by a header line, or false for any other line.
bool SectionOf(const std::string& text, std::string_view& name) {
  std::string_view t = Trim(text);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

// The key and value of a key line; false for comments and lines without '='.
bool EntryOf(const std::string& text, std::string_view& key, std::string_view& value) {
  std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

// Only a regular file within the bound is read: opened without blocking (a
// FIFO would wait for a writer), checked before and while it is read (a file
// may grow under us).
ProfileFileState ReadWholeFile(const char* path, std::string& content) {
  content.clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ProfileFileState::missing : ProfileFileState::unreadable;
  struct stat st;
  ProfileFileState state = ProfileFileState::ok;
  if (::fstat(fd, &st) != 0) state = ProfileFileState::unreadable;
  else if (!S_ISREG(st.st_mode)) state = ProfileFileState::notRegular;
  else if (static_cast<uint64_t>(st.st_size) > kMaxProfileFileBytes) state = ProfileFileState::tooLarge;
  char buffer[4096];
  while (state == ProfileFileState::ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      state = ProfileFileState::unreadable;
    } else if (n == 0) {
      break;
    } else if (content.size() + static_cast<size_t>(n) > kMaxProfileFileBytes) {
      state = ProfileFileState::tooLarge;
    } else {
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (state != ProfileFileState::ok) content.clear();
  return state;
}

// Editors on Windows may start a UTF-8 file with a byte-order mark; it is
// not part of the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

size_t MarkLength(const std::string& content) {
  return std::string_view(content).substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

// Finds the value of key in section; false when either is missing.
bool FindValue(const char* path, const char* section, const char* key, std::string& value) {
  std::string content;
  if (path == nullptr || section == nullptr || key == nullptr || ReadWholeFile(path, content) != ProfileFileState::ok)
    return false;
  content.erase(0, MarkLength(content));
  bool inSection = false;
  for (const Line& line : SplitLines(content)) {
    std::string_view name, k, v;
    if (SectionOf(line.text, name)) {
      if (inSection) return false;  // only the first section of that name counts
      inSection = EqualNoCase(name, section);
    } else if (inSection && EntryOf(line.text, k, v) && EqualNoCase(k, key)) {
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      value.assign(v);
      return true;
    }
  }
  return false;
}

bool MakeDirectories(const std::string& directory) {
  if (directory.empty()) return true;
  struct stat st;
  if (::stat(directory.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(directory.substr(0, slash))) return false;
  return ::mkdir(directory.c_str(), 0777) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file at path by content, all or nothing.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
  size_t slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  if (!MakeDirectories(directory)) return false;
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::string UpdatedContent(const std::string& whole, const char* section, const char* key, const char* value) {
  const size_t mark = MarkLength(whole);
  const std::string content = whole.substr(mark);
  std::vector<Line> lines = SplitLines(content);
  const std::string newline = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string entry = std::string(key) + "=" + value;

  // Locate the first section of that name, and within it the key or the place
  // after its last non-blank line.
  size_t sectionLine = lines.size(), insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (SectionOf(lines[i].text, name)) {
      if (sectionLine != lines.size()) break;
      if (EqualNoCase(name, section)) sectionLine = insertAt = i;
    } else if (sectionLine != lines.size()) {
      if (EntryOf(lines[i].text, k, v) && EqualNoCase(k, key)) {
        lines[i].text = entry;
        if (lines[i].end.empty()) lines[i].end = newline;
        insertAt = lines.size() + 1;  // replaced in place
        break;
      }
      if (!Trim(lines[i].text).empty()) insertAt = i;
    }
  }

  if (sectionLine == lines.size()) {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = newline;
    lines.push_back({"[" + std::string(section) + "]", newline});
    lines.push_back({entry, newline});
  } else if (insertAt < lines.size()) {
    if (lines[insertAt].end.empty()) lines[insertAt].end = newline;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt) + 1, Line{entry, newline});
  }

  std::string out = whole.substr(0, mark);
  out.reserve(whole.size() + entry.size() + std::strlen(section) + 8);
  for (const Line& line : lines) out += line.text + line.end;
  return out;
}

}  // namespace

ProfileFileState InspectProfileFile(const char* path) {
  std::string content;
  return path == nullptr ? ProfileFileState::missing : ReadWholeFile(path, content);
}

size_t ReadProfileText(const char* path, const char* section, const char* key, const char* fallback, char* out,
                         size_t size) {
  std::string value;
  if (!FindValue(path, section, key, value)) value.assign(Trim(fallback ? fallback : ""));
  return detail::CopyOut(value, out, size);
}

int32_t ReadProfileInt(const char* path, const char* section, const char* key, int32_t fallback) {
  std::string value;
  if (!FindValue(path, section, key, value) || value.empty()) return fallback;
  const char* p = value.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t n = 0;  // wraps like the Windows conversion
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10u + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(negative ? 0u - n : n);
}

bool WriteProfileText(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr || *path == '\0' || section == nullptr || key == nullptr || value == nullptr) return false;
  std::string target = path;
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) != nullptr) target = resolved;  // write through a link to its file

  std::string content;
  mode_t mode = 0666;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    // A file without any write permission is read-only for us too, as the
    // read-only attribute is on Windows, even when we could override it.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::access(target.c_str(), W_OK) != 0)
      return false;
    if (ReadWholeFile(target.c_str(), content) != ProfileFileState::ok) return false;
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return ReplaceFile(target, UpdatedContent(content, section, key, value), mode);
}

}  // namespace lustrado::platform

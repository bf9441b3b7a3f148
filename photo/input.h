// Reading a photograph's file: from a path or standard input, in pieces,
// refused once larger than any image within the pixel limit could be, with
// the format decided on the first bytes; a binary PPM of 8-bit samples goes
// straight into the photo.
#pragma once
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "photo/codecs/samples.h"
#include "photo/formats.h"
#include "photo/photo.h"

namespace lustrado::photo {

// The file being read.
struct Input {
  int fd = -1;
  bool regular = false;
  uint64_t size = 0;      // a regular file's size when it was opened
  uint64_t maxBytes = 0;  // more than any image within the pixel limit could be
  bool end = false;       // read() found the end
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (fd >= 0) close(fd);
  }
};

// Opens the file ("-" is standard input); refuses a directory and a
// regular file larger than the limit allows.
bool OpenInput(const std::string& path, Input& in, const ReadOptions& o, std::string& error);

// The first bytes, which decide the format before the rest is read.
bool ReadHead(Input& in, std::vector<uint8_t>& bytes, FileFormat& format, Rows& rows, std::string& error,
              bool& stopped);

// The rest of the file, in pieces, refused once it is larger than any image
// within the pixel limit could be. A regular file goes into a buffer of its
// size, and no piece asks for more than the room left in it, so the buffer
// is never moved (only a file that grew since it was opened makes it grow).
bool ReadRest(Input& in, std::vector<uint8_t>& bytes, const ReadOptions& o, Rows& rows, std::string& error,
              bool& stopped);

// A binary PPM of 8-bit samples holds the photo's own layout: its samples are
// read straight into the photo, with no copy of the file in memory. `bytes`
// holds the file's first bytes. When the file is another kind of PNM, or its
// header is damaged, `streamed` stays false and nothing is lost: the general
// reader goes on from `bytes`.
bool StreamPpm(Input& in, std::vector<uint8_t>& bytes, Photo& p, const ReadOptions& o, Rows& rows,
               std::string& error, bool& stopped, bool& streamed);

}  // namespace lustrado::photo

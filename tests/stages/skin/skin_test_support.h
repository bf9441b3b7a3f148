// Helpers of the skin tests: owned planes and colour images, message capture,
// small files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_view.h"
#include "platform/platform.h"

namespace lustrado::skin_testing {

// An 8-bit plane in a buffer of its own.
struct Plane {
  uint32_t rows, cols;
  std::vector<uint8_t> samples;
  // Widening before the multiplication keeps the product from wrapping at 32 bits.
  Plane(uint32_t r, uint32_t c, uint8_t fill = 0) : rows(r), cols(c), samples(static_cast<size_t>(r) * c, fill) {}
  // Borrows samples without padding between rows; it must not be used after the plane is gone or
  // its vector has been resized.
  ImageView view() { return Plane8(samples.data(), rows, cols, static_cast<int32_t>(cols), 1); }
  uint8_t& at(uint32_t r, uint32_t c) { return samples[static_cast<size_t>(r) * cols + c]; }
};

// Colour pixels, 3 bytes each.
struct Picture {
  uint32_t rows, cols;
  std::vector<uint8_t> pixels;
  // The pixels start at zero, so a new picture is black.
  Picture(uint32_t r, uint32_t c) : rows(r), cols(c), pixels(static_cast<size_t>(r) * c * 3) {}
  ImageView view() { return Color(pixels.data(), rows, cols, 3, 0, static_cast<int32_t>(cols * 3), 3); }
  void set(uint32_t r, uint32_t c, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* p = &pixels[(static_cast<size_t>(r) * cols + c) * 3];
    p[0] = red, p[1] = green, p[2] = blue;
  }
  void fill(uint8_t red, uint8_t green, uint8_t blue) {
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) set(r, c, red, green, blue);
  }
};

inline uint16_t LabelAt(const ImageView& v, uint32_t r, uint32_t c) {
  uint16_t label;
  // Copying the two bytes avoids reading a uint16_t through a byte pointer, which need not be
  // aligned for it.
  std::memcpy(&label, SampleAddress(v, r, c), 2);
  return label;
}

// The message boxes shown while it lives, answered with their default button.
class MessageCapture {
 public:
  struct Shown {
    std::string text, caption;
    platform::MessageIcon icon;
  };
  MessageCapture() {
    // The responder holds this object's address, so the object must stay where it is until the
    // destructor puts the previous responder back. Nested captures therefore have to end in
    // reverse order.
    previous_ = platform::SetMessageResponder([this](const platform::MessageRequest& r) {
      // Kept as strings of its own, readable after the request is gone.
      shown_.push_back({r.text, r.caption, r.icon});
      return platform::DefaultAnswer(r.buttons);
    });
  }
  ~MessageCapture() { platform::SetMessageResponder(previous_); }
  const std::vector<Shown>& shown() const { return shown_; }

 private:
  platform::MessageResponder previous_;
  std::vector<Shown> shown_;
};

// The ASSERTs leave this function only; the calling test goes on after a failure.
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  // An empty vector may have a null data pointer, so the write is skipped; opening has already
  // created the file with zero bytes.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

}  // namespace lustrado::skin_testing

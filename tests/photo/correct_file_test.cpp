/*
 * Runs the correction of a whole file against a scripted host and checks the outcome, the order of
 * the callbacks and what lies on disk afterwards. Each test writes a small PNG into a temporary
 * directory, builds a request from an input and an output path, and passes a Recorder that notes
 * phases and steps and can stop the run or act just before writing. The directory's contents are
 * compared as well as the result code, so a run that reports correctly but leaves a stray file
 * still fails.
 */
#include "photo/correct_file.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/settings.h"
#include "photo/image_io.h"
#include "photo/metadata.h"
#include "tests/photo/support.h"

namespace lustrado::photo {
namespace {

using testing::Exists;
using testing::Generated;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Records what the run told it; stops the run in one phase when asked.
class Recorder final : public FileHost {
 public:
  std::vector<FilePhase> phases;
  std::vector<std::string> steps;
  std::optional<FilePhase> stopIn;  // Progress answers false there (Stopped() true when writing)
  std::function<void()> beforeWriting;

  void Phase(FilePhase phase) override {
    phases.push_back(phase);
    phase_ = phase;
  }
  bool Progress(uint64_t done, uint64_t total) override {
    EXPECT_LE(done, total);
    return !StopsHere();
  }
  bool Stopped() override { return StopsHere(); }
  void Step(const char* step) override { steps.push_back(step); }
  bool BeforeWriting(std::string&) override {
    // The hook is optional: calling an empty std::function would throw std::bad_function_call.
    if (beforeWriting) beforeWriting();
    return true;
  }

 private:
  // Compares with the phase last announced through Phase(), so a stop meant for one phase has no
  // effect in the others; with stopIn unset the run is not stopped.
  bool StopsHere() const { return stopIn && *stopIn == phase_; }
  // Starting at reading lets a stop in that phase work even when the host is asked before the
  // first Phase() call.
  FilePhase phase_ = FilePhase::reading;
};

FileRequest RequestFor(const std::string& input, const std::string& output) {
  FileRequest r;
  r.input = input;
  r.output = output;
  // An extension that names no format gives FileFormat::unknown; the out.webp case of
  // FailuresSayWhy depends on that.
  r.format = FormatFromExtension(output);
  r.correction.hostSignature = 0x54455354;  // 'TEST'
  r.correction.settings = FixedDefaults();
  return r;
}

std::string Input(const TempDir& dir) {
  std::string error;
  std::vector<std::string> warnings;
  const std::string path = dir / "in.png";
  EXPECT_TRUE(WritePhoto(path, FileFormat::png, Generated(96, 64), WriteOptions{}, error, warnings)) << error;
  return path;
}

TEST(CorrectFile, CorrectsThroughEveryPhaseAndMarksTheOutputSoThatItIsLeftAloneLater) {
  TempDir dir;
  const std::string in = Input(dir);
  for (const char* name : {"out.png", "out.ppm", "out.jpg"}) {
    SCOPED_TRACE(name);
    Recorder host;
    Photo photo;
    FileOutcome outcome;
    CorrectFile(RequestFor(in, dir / name), host, photo, outcome);
    ASSERT_EQ(outcome.result, FileResult::corrected) << outcome.error;
    EXPECT_EQ(host.phases, (std::vector<FilePhase>{FilePhase::reading, FilePhase::correcting, FilePhase::encoding,
                                                   FilePhase::writing}));
    EXPECT_EQ(host.steps, (std::vector<std::string>{"decoded", "corrected"}));
    EXPECT_TRUE(outcome.correctionRan);
    EXPECT_TRUE(outcome.decisions.Has("levels"));

    // The output just written becomes the input of a second run. outcome is reused, so the call
    // has to overwrite the result of the first run.
    Recorder again;
    Photo second;
    CorrectFile(RequestFor(dir / name, dir / "twice.png"), again, second, outcome);
    // A PNM file carries no mark.
    EXPECT_EQ(outcome.result, std::string(name) == "out.ppm" ? FileResult::corrected : FileResult::marked);
  }
}

TEST(CorrectFile, AStopInAnyPhaseLeavesNoFileBehind) {
  for (FilePhase phase : {FilePhase::reading, FilePhase::correcting, FilePhase::encoding, FilePhase::writing}) {
    SCOPED_TRACE(static_cast<int>(phase));
    // A new directory for each phase, so that a file left by one stop cannot be blamed on another.
    TempDir dir;
    const std::string in = Input(dir);
    const std::vector<uint8_t> before = ReadBytes(in);
    Recorder host;
    host.stopIn = phase;
    Photo photo;
    FileOutcome outcome;
    CorrectFile(RequestFor(in, dir / "out.png"), host, photo, outcome);
    EXPECT_EQ(outcome.result, FileResult::interrupted);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.png"}));
    EXPECT_EQ(ReadBytes(in), before);
  }
}

TEST(CorrectFile, KeepsAnOutputThatAppearedWhileItWorked) {
  TempDir dir;
  const std::string in = Input(dir);
  const std::string out = dir / "out.png";
  FileRequest request = RequestFor(in, out);
  request.keepExisting = true;
  Recorder host;
  // The output is absent when CorrectFile is called and appears only in this callback, so a check
  // made only at the start would miss it.
  host.beforeWriting = [&] { WriteBytes(out, {'m', 'i', 'n', 'e'}); };
  Photo photo;
  FileOutcome outcome;
  CorrectFile(request, host, photo, outcome);
  EXPECT_EQ(outcome.result, FileResult::exists);
  EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.png", "out.png"}));

  // Without keepExisting the correction replaces it.
  request.keepExisting = false;
  // This Recorder has no beforeWriting hook: the output already holds the four bytes of the first
  // run when the second begins.
  Recorder replacing;
  CorrectFile(request, replacing, photo, outcome);
  EXPECT_EQ(outcome.result, FileResult::corrected);
  Photo written;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadPhoto(out, written, error, warnings)) << error;
  EXPECT_TRUE(CarriesMark(written.meta));
}

TEST(CorrectFile, FailuresSayWhy) {
  TempDir dir;
  const std::string in = Input(dir);
  WriteBytes(dir / "junk.png", std::vector<uint8_t>(64, 'x'));
  // words is a part of the expected message, since the rest may hold paths or a library's own
  // text.
  const struct {
    std::string input, output, words;
  } cases[] = {
      {dir / "missing.png", dir / "out.png", "No such file"},
      {dir / "junk.png", dir / "out.png", "not a"},
      {in, dir / "out.webp", "cannot tell which format to write " + dir / "out.webp" + " in"},
      {in, dir / "no/out.png", "cannot create a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Recorder host;
    Photo photo;
    FileOutcome outcome;
    CorrectFile(RequestFor(c.input, c.output), host, photo, outcome);
    EXPECT_EQ(outcome.result, FileResult::failed);
    EXPECT_NE(outcome.error.find(c.words), std::string::npos) << outcome.error;
  }
  // Checked once after all four cases: neither an output nor a temporary file may remain from any
  // of them.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.png", "junk.png"}));
}

}  // namespace
}  // namespace lustrado::photo

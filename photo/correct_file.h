// One photograph's file corrected as every host corrects it: read, left
// alone when it carries the mark of an earlier correction, its samples
// settled for the output's format, corrected through a hosting session,
// written with the mark through a temporary file. What differs between hosts
// (how a stop is asked for, the progress shown, the points where tests step
// in, the messages) comes through a FileHost.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "host/settings.h"
#include "hosting/parts.h"
#include "hosting/report.h"
#include "photo/output_file.h"
#include "photo/photo.h"
#include "pipeline/observer.h"

namespace lustrado::photo {

// One run of the module over rows x cols pixels of interleaved R, G, B
// (`rowBytes` apart), corrected in place.
struct PixelRun {
  uint32_t hostSignature = 0;  // the host's session (its INI section)
  AdjustmentSettings settings;
  hosting::PartSet skip;
  uint32_t threads = 0;  // for the full-size passes; 0: as set for the process
  const PipelineObserver* observer = nullptr;
  // The module's progress; false stops the run at its next poll.
  std::function<bool(int32_t done, int32_t total)> progress;
  // Polled by the module between its progress reports; true stops the run.
  std::function<bool()> abort;
};
[[nodiscard]] Status CorrectPixels(uint8_t* rgb, uint32_t rows, uint32_t cols, int64_t rowBytes, const PixelRun& run);

// The parts of one file's run, in order.
enum class FilePhase { reading, correcting, encoding, writing };

// A host's side of one file's run. Everything is called on the thread that
// runs the file.
class FileHost {
 public:
  virtual ~FileHost() = default;
  // The run enters a phase; the progress that follows is within it.
  virtual void Phase(FilePhase) {}
  // done of total within the phase: rows decoded or encoded, the module's
  // own units, bytes written. False stops the reading, the correction or the
  // encoding (the writing's answer is not heard: the output file polls the
  // interrupt flag itself).
  virtual bool Progress(uint64_t done, uint64_t total) = 0;
  // Asked by the module between its progress reports; true stops the run.
  virtual bool Poll() { return Stopped(); }
  // Asked between the steps of the run; true stops it.
  virtual bool Stopped() = 0;
  // A point of the run reached ("decoded", "corrected"), where tests step in.
  virtual void Step(const char*) {}
  // The warnings so far, where a host shows them (once the photograph is
  // settled, once the output is written); what it leaves stays in the result.
  virtual void Warn(std::vector<std::string>&) {}
  // The photograph is read, not marked, and settled for the output, before
  // it is corrected.
  virtual void Read(const Photo&) {}
  // Just before the output is written (a host makes its folders here);
  // false with `error` fails the file.
  virtual bool BeforeWriting(std::string&) { return true; }
};

struct FileRequest {
  std::string input;   // "-" is standard input
  std::string output;  // "-" is standard output
  // The output's format; unknown for standard output: the input's own.
  FileFormat format = FileFormat::unknown;
  ReadOptions read;     // its progress is the host's
  WriteOptions write;   // its mark and progress are set here
  bool again = false;   // correct a photograph that carries the mark
  // An output that appeared while the file was corrected is left alone.
  bool keepExisting = false;
  // The output keeps the input's access and modification times.
  bool keepTimes = false;
  // A symbolic link at the output is replaced itself, never followed.
  bool replaceLink = false;
  PixelRun correction;  // its observer, progress and abort are set here
};

enum class FileResult { corrected, marked, exists, failed, interrupted };

struct FileOutcome {
  FileResult result = FileResult::failed;
  std::string error;            // why it failed
  Status moduleStatus = noErr;  // the module's, when the correction failed
  bool decoded = false;         // read and not marked: the photograph's size is known
  FileFormat format = FileFormat::unknown;  // the output's, once decoded
  bool correctionRan = false;   // the module ran: `decisions` tell what it decided
  hosting::JsonObject decisions;
  std::vector<std::string> warnings;  // those the host left
};

// Corrects request.input into request.output; `photo` holds the corrected
// photograph afterwards. Allocation failures outside the module are thrown
// (std::bad_alloc) with `outcome` telling how far the run came.
void CorrectFile(const FileRequest& request, FileHost& host, Photo& photo, FileOutcome& outcome);

// What an output takes from its input ("-": nothing): the permission bits,
// and with `keepTimes` the access and modification times.
OutputAttributes AttributesFrom(const std::string& input, bool keepTimes);

// Encodes and writes one photograph as CorrectFile writes its output, through
// a temporary file renamed into place; `host` (null: none) hears the encoding
// and writing phases. False with `error`, or with `interrupted`, or with
// `exists` when `keepExisting` found the destination there before the rename.
bool WritePhotoFile(const std::string& path, FileFormat format, const Photo& photo, const WriteOptions& options,
                    const OutputAttributes& attributes, bool keepExisting, FileHost* host, std::string& error,
                    std::vector<std::string>& warnings, bool& interrupted, bool& exists);

}  // namespace lustrado::photo

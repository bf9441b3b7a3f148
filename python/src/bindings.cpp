// The extension behind the lustrado package: the correction of a pixel
// buffer, and the tool's reading, correcting and writing of files. Argument
// checking, shapes and channels are the pure-Python side's; what arrives here
// is already checked.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <exception>

#include "base/parallel.h"
#include "base/memory.h"
#include "host/settings_schema.h"
#include "hosting/parts.h"
#include "hosting/session.h"
#include "photo/correct_file.h"
#include "photo/image_io.h"
#include "photo/large_pages.h"
#include "photo/output_file.h"
#include "python/src/module_run.h"

namespace py = pybind11;
using namespace lustrado;

namespace {

PyObject* cancelledType = nullptr;

// The caller's progress callback, called with the GIL on the correcting
// thread; also where Ctrl-C is noticed. An exception it raises stops the run
// and is raised again once the run has ended.
class Caller {
 public:
  // With the GIL held.
  explicit Caller(py::object progress)
      : progress_(std::move(progress)),
        // Only the main thread receives Python's signals: elsewhere, with no
        // callback, there is nothing to ask Python and the GIL is left alone.
        needsPython_(!progress_.is_none() ||
                     py::module_::import("threading").attr("main_thread")().is(
                         py::module_::import("threading").attr("current_thread")())) {}

  // done/total in the caller's units; done < 0: nothing new to report.
  bool Poll(int64_t done, int64_t total) {
    if (stop_ || !needsPython_) return stop_;
    py::gil_scoped_acquire gil;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (done >= 0 && !progress_.is_none() && (done != lastDone_ || total != lastTotal_)) {
        lastDone_ = done;
        lastTotal_ = total;
        if (py::object answer = progress_(done, total); answer.ptr() == Py_True) {
          cancelled_ = true;
          stop_ = true;
        }
      }
    } catch (...) {
      error_ = std::current_exception();
      stop_ = true;
    }
    return stop_;
  }

  // With the GIL held, after the run: the callback's exception, or Cancelled.
  void RaiseIfStopped() {
    if (error_) {
      std::exception_ptr e = error_;
      error_ = nullptr;
      std::rethrow_exception(e);
    }
    if (cancelled_) {
      PyErr_SetString(cancelledType, "the correction was stopped by its progress callback");
      throw py::error_already_set();
    }
  }
  bool Stopped() const { return stop_; }

  ~Caller() {
    if (error_) {
      py::gil_scoped_acquire gil;
      error_ = nullptr;
    }
  }

 private:
  py::object progress_;
  bool needsPython_;
  bool stop_ = false;
  bool cancelled_ = false;
  int64_t lastDone_ = -1, lastTotal_ = -1;
  std::exception_ptr error_;
};

AdjustmentSettings SettingsFrom(const py::tuple& s) {
  AdjustmentSettings a = FixedDefaults();
  a.contrastEnhancement = s[0].cast<int16_t>();
  a.colorCorrection = s[1].cast<int16_t>();
  a.sharpening = s[2].cast<int16_t>();
  a.noiseSuppression = s[3].cast<int16_t>();
  a.imageGamma = s[4].cast<double>();
  a.monitorGamma = s[5].cast<double>();
  const py::tuple skin = s[6].cast<py::tuple>();
  a.prefSkinR = skin[0].cast<uint8_t>();
  a.prefSkinG = skin[1].cast<uint8_t>();
  a.prefSkinB = skin[2].cast<uint8_t>();
  return a;
}

hosting::PartSet SkipFrom(const std::vector<std::string>& names) {
  hosting::PartSet skip;
  for (const std::string& name : names) {
    hosting::Part part;
    if (!hosting::PartFromName(name, part))
      throw py::value_error("--skip: unknown part '" + name + "' (choose from " + hosting::PartNameList() + ")");
    skip.Add(part);
  }
  return skip;
}

python::RunOptions OptionsFrom(const py::tuple& settings, const std::vector<std::string>& skip, uint32_t threads,
                               bool decisions) {
  python::RunOptions o;
  o.settings = SettingsFrom(settings);
  o.skip = SkipFrom(skip);
  o.threads = threads;
  o.decisions = decisions;
  return o;
}

[[noreturn]] void RaiseStatus(Status status, uint32_t rows, uint32_t cols) {
  if (status == memFullErr) throw std::bad_alloc();
  if (status == badArgumentErr)
    throw py::value_error("an image of " + std::to_string(cols) + " x " + std::to_string(rows) +
                          " pixels cannot be corrected");
  throw std::runtime_error("the correction failed (status " + std::to_string(status) + ")");
}

// Corrects a C-contiguous (rows, cols, 3) uint8 array in place; returns the
// decisions' JSON text when asked, else None.
py::object CorrectRgb(py::array_t<uint8_t, 0> pixels, const py::tuple& settings, const std::vector<std::string>& skip,
                      uint32_t threads, py::object progress, bool report) {
  if (pixels.ndim() != 3 || pixels.shape(2) != 3 || !(pixels.flags() & py::array::c_style) || !pixels.writeable())
    throw py::type_error("expected a writeable C-contiguous (rows, cols, 3) uint8 array");
  const auto rows = static_cast<uint32_t>(pixels.shape(0));
  const auto cols = static_cast<uint32_t>(pixels.shape(1));
  const python::RunOptions options = OptionsFrom(settings, skip, threads, report);
  uint8_t* data = pixels.mutable_data();
  Caller caller(std::move(progress));
  const python::Poll poll = [&caller](int64_t done, int64_t total) { return caller.Poll(done, total); };
  std::string decisions;
  Status status;
  {
    py::gil_scoped_release release;
    status = python::CorrectPixels(data, rows, cols, options, poll, &decisions);
  }
  caller.RaiseIfStopped();
  if (status != noErr) RaiseStatus(status, rows, cols);
  if (!report) return py::none();
  return py::str(decisions);
}

// A photograph's file as an array: (rows, cols, channels) with 1 to 4
// channels, upright; and the warnings of the reading.
py::tuple ReadFile(const std::string& path) {
  photo::Photo photo;
  std::string error;
  std::vector<std::string> warnings;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = photo::ReadPhoto(path, photo, error, warnings);
  }
  if (!ok) throw py::value_error(error);
  const size_t n = static_cast<size_t>(photo.width) * photo.height;
  const bool alpha = !photo.alpha.empty();
  const size_t channels = photo.grey ? 1 + alpha : 3 + alpha;
  py::array_t<uint8_t> out({static_cast<size_t>(photo.height), static_cast<size_t>(photo.width), channels});
  uint8_t* d = out.mutable_data();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = photo.rgb.data() + i * 3;
    if (photo.grey) {
      *d++ = p[0];
    } else {
      *d++ = p[0];
      *d++ = p[1];
      *d++ = p[2];
    }
    if (alpha) *d++ = photo.alpha[i];
  }
  return py::make_tuple(out, warnings);
}

// The pixels of an array laid into a photograph read from `like` (its
// metadata, profile and coding kept), or into a bare one.
photo::Photo PhotoFromArray(py::array_t<uint8_t, py::array::c_style> pixels, const std::string& like,
                          std::vector<std::string>& warnings) {
  photo::Photo photo;
  if (!like.empty()) {
    std::string error;
    if (!photo::ReadPhoto(like, photo, error, warnings)) throw py::value_error(like + ": " + error);
  }
  const auto rows = static_cast<uint32_t>(pixels.shape(0));
  const auto cols = static_cast<uint32_t>(pixels.shape(1));
  const size_t channels = pixels.ndim() == 3 ? static_cast<size_t>(pixels.shape(2)) : 1;
  const size_t n = static_cast<size_t>(rows) * cols;
  photo.width = cols;
  photo.height = rows;
  photo.grey = channels <= 2;
  photo.rgb.resize(n * 3);
  photo.alpha.clear();
  // The array's 8-bit samples are what is written, not those of `like`.
  photo.deep.clear();
  photo.deepAlpha.clear();
  photo.sourceBits = 8;
  if (channels == 2 || channels == 4) photo.alpha.resize(n);
  const uint8_t* s = pixels.data();
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = photo.rgb.data() + i * 3;
    if (photo.grey) {
      p[0] = p[1] = p[2] = *s++;
    } else {
      p[0] = *s++;
      p[1] = *s++;
      p[2] = *s++;
    }
    if (!photo.alpha.empty()) photo.alpha[i] = *s++;
  }
  return photo;
}

py::list WriteFile(const std::string& path, py::array_t<uint8_t, py::array::c_style> pixels, const std::string& like) {
  std::vector<std::string> warnings;
  const photo::Photo photo = PhotoFromArray(pixels, like, warnings);
  std::string error;
  bool ok;
  {
    py::gil_scoped_release release;
    const photo::FileFormat format = photo::FormatFromExtension(path);
    if (format == photo::FileFormat::unknown) {
      error = "cannot tell which format to write " + path + " in";
      ok = false;
    } else {
      photo::WriteOptions wo;
      wo.pnmType = photo::PnmTypeFromExtension(path);
      bool interrupted = false, exists = false;
      ok = photo::WritePhotoFile(path, format, photo, wo, photo::AttributesFrom(like, false), false, nullptr, error,
                               warnings, interrupted, exists);
    }
  }
  if (!ok) throw py::value_error(error);
  return py::cast(warnings);
}

// The package's side of one file's run: each phase a share of the caller's
// progress (reading 0-200, correcting -800, encoding -950, writing -1000 of 1000).
class PythonFile final : public photo::FileHost {
 public:
  explicit PythonFile(const python::Poll& poll) : poll_(poll), module_(poll) {}
  void Phase(photo::FilePhase phase) override { phase_ = phase; }
  bool Progress(uint64_t done, uint64_t total) override {
    auto share = [&](int64_t from, int64_t size) {
      return from + static_cast<int64_t>(total ? size * std::min(done, total) / total : size);
    };
    switch (phase_) {
      case photo::FilePhase::reading: return !poll_(share(0, 200), 1000);
      case photo::FilePhase::correcting:
        if (total > 0) correcting_ = share(200, 600);
        return !module_.Progress(correcting_, 1000);
      case photo::FilePhase::encoding: return !poll_(share(800, 150), 1000);
      case photo::FilePhase::writing: poll_(share(950, 50), 1000); return true;
    }
    return true;
  }
  bool Poll() override { return module_.Between(); }
  bool Stopped() override { return poll_(-1, -1); }

 private:
  const python::Poll& poll_;
  python::ModulePoll module_;
  photo::FilePhase phase_ = photo::FilePhase::reading;
  int64_t correcting_ = 200;
};

// Reads src, corrects it and writes dst as the tool does. Returns (status,
// detail, width, height, orientation, decisions, warnings): status "corrected",
// "exists" (dst appeared and keep_existing was asked), "marked" (src carries
// the mark of a correction and again was not asked) or "failed" with the
// reason in detail.
py::tuple CorrectFile(const std::string& src, const std::string& dst, bool keepExisting, bool again,
                      const py::tuple& settings, const std::vector<std::string>& skip, uint32_t threads,
                      py::object progress) {
  const python::RunOptions options = OptionsFrom(settings, skip, threads, true);
  Caller caller(std::move(progress));
  const python::Poll poll = [&caller](int64_t done, int64_t total) { return caller.Poll(done, total); };
  photo::FileRequest request;
  request.input = src;
  request.output = dst;
  request.format = photo::FormatFromExtension(dst);
  request.write.pnmType = photo::PnmTypeFromExtension(dst);
  request.again = again;
  request.keepExisting = keepExisting;
  request.correction.hostSignature = python::kPythonSignature;
  request.correction.settings = options.settings;
  request.correction.skip = options.skip;
  request.correction.threads = options.threads;
  photo::Photo photo;
  photo::FileOutcome outcome;
  {
    py::gil_scoped_release release;
    PythonFile host(poll);
    photo::CorrectFile(request, host, photo, outcome);
  }
  caller.RaiseIfStopped();
  const char* status = "failed";
  switch (outcome.result) {
    case photo::FileResult::corrected: status = "corrected"; break;
    case photo::FileResult::marked: status = "marked"; break;
    case photo::FileResult::exists: status = "exists"; break;
    case photo::FileResult::failed:
    case photo::FileResult::interrupted: break;
  }
  std::string error = outcome.error;
  if (outcome.moduleStatus != noErr && outcome.moduleStatus != memFullErr && outcome.moduleStatus != userAbortStatus)
    error = "the correction failed (status " + std::to_string(outcome.moduleStatus) + ")";
  const std::string decisions = outcome.correctionRan ? outcome.decisions.Text(0) : std::string();
  return py::make_tuple(status, error, photo.width, photo.height, photo.orientation,
                        decisions.empty() ? py::object(py::none()) : py::object(py::str(decisions)),
                        outcome.warnings);
}

void RemoveStaleTemporaries(const std::string& directory) {
  py::gil_scoped_release release;
  photo::RemoveStaleTemporaries(directory);
}

// A text file (the batch's report) written as the tool writes its report.
void WriteText(const std::string& path, const std::string& text) {
  std::string error;
  bool interrupted = false;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = photo::WriteTextFile(path, text, error, interrupted);
  }
  if (!ok) throw std::runtime_error(error);
}

}  // namespace

PYBIND11_MODULE(_lustrado, m) {
  m.doc() = "The correction engine behind the lustrado package.";
  // The photo and the full-size planes on large pages where the system has them, as in the tool.
  SetLargeBlockAdvice(photo::AdviseLargePages);
  // Call after call on the same worker threads, asleep in between.
  KeepPassWorkers(true);
  cancelledType = PyErr_NewExceptionWithDoc("lustrado.Cancelled", "A correction was stopped before it finished.",
                                            PyExc_Exception, nullptr);
  m.add_object("Cancelled", py::handle(cancelledType));

  // The settings from the schema: keyword, kind, range, default and help;
  // the three skin rows are one keyword taking (red, green, blue).
  py::list schema;
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = SettingsSchema()[i];
    switch (row.kind) {
      case SettingKind::strength:
        schema.append(py::make_tuple(row.keyword, "int", static_cast<int>(row.low), static_cast<int>(row.high),
                                     static_cast<int>(row.defaultValue), row.help));
        break;
      case SettingKind::gamma:
        schema.append(py::make_tuple(row.keyword, "float", row.low, row.high, row.defaultValue, row.help));
        break;
      case SettingKind::component:
        if (i != settingSkinR) break;
        schema.append(py::make_tuple(
            row.keyword, "rgb", static_cast<int>(row.low), static_cast<int>(row.high),
            py::make_tuple(static_cast<int>(row.defaultValue), static_cast<int>(SettingsSchema()[settingSkinG].defaultValue),
                           static_cast<int>(SettingsSchema()[settingSkinB].defaultValue)),
            row.optionHelp ? row.optionHelp : row.help));
        break;
    }
  }
  m.attr("SCHEMA") = schema;
  py::list parts;
  for (const hosting::PartName& part : hosting::kPartNames) parts.append(part.name);
  m.attr("PARTS") = py::tuple(parts);
  m.attr("MAX_SIDE") = hosting::kMaxSide;
  m.attr("MAX_THREADS") = kMaxPassThreads;
  m.attr("TEMPORARY_PREFIX") = photo::kTemporaryPrefix;

  m.def("correct_rgb", &CorrectRgb);
  m.def("read", &ReadFile);
  m.def("write", &WriteFile);
  m.def("correct_file", &CorrectFile);
  m.def("write_text", &WriteText);
  m.def("keep_planes_on_the_heap", &photo::KeepPlanesOnTheHeap);
  m.def("remove_stale_temporaries", &RemoveStaleTemporaries);
}

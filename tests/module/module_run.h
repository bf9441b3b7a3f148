// A native host with a settings folder of its own that plays whole filter
// runs through ENTRYPOINT1, keeping the module's parameter block from one run
// to the next (the failure sweeps and the threaded runs).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/status.h"
#include "module/entry.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "tests/module/host_run.h"

namespace lustrado::testing_host {

class ModuleRunner {
 public:
  // Fresh module state, and settings kept in a folder named after tag.
  explicit ModuleRunner(const std::string& tag) {
    platform::ResetPlatformForTests();
    ResetHostShellForTests();
    ResetPipelineModuleState();
    dir_ = std::filesystem::temp_directory_path() /
           ("lustrado_" + tag + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWindowsDirectoryOverride(dir_.string().c_str());
    platform::SetModuleFileNameOverride("LUSTRADO.8BF");
  }
  ~ModuleRunner() {
    platform::ResetPlatformForTests();
    std::filesystem::remove_all(dir_);
  }
  ModuleRunner(const ModuleRunner&) = delete;
  ModuleRunner& operator=(const ModuleRunner&) = delete;

  // One whole run on image with the host's procedures given; the first
  // failing status of Start and Continue.
  Status Run(RgbImage& image, decltype(FilterRecord::progressProc) progress, decltype(FilterRecord::abortProc) abort) {
    PrepareRecord(record_, platformData_, image, parameters_);
    record_.progressProc = progress;
    record_.abortProc = abort;
    const RunOutcome run = PlayRun(ENTRYPOINT1, record_, image);
    parameters_ = record_.parameters;
    return run.start != 0 ? run.start : run.continueResult;
  }

 private:
  std::filesystem::path dir_;
  FilterRecord record_{};
  HostPlatformData platformData_{nullptr};
  char** parameters_ = nullptr;
};

}  // namespace lustrado::testing_host

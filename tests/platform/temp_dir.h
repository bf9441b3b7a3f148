// A fresh directory per test, removed afterwards; its path in the platform's own form.
#pragma once
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace lustrado::testing {

// Builds its path from the running test's name alone, so two objects alive in one test share a
// directory, and the later one empties it.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("lustrado-") + (info ? info->name() : "test");
    // A parameterized test's name such as Sum/0 would add a directory level; it becomes
    // lustrado-Sum_0.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    // Unlike the removal above, a failure here throws.
    std::filesystem::create_directories(dir_);
  }
  ~TempDir() {
    std::error_code ec;
    // Restores owner rights a test may have dropped, which could block the removal.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path() const { return dir_.string(); }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace lustrado::testing

// ctest-labels: vectors
// The published vectors ship with the project: a clone alone can run every
// vectors test.
#include "mrvd/testing/vectors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Unsets (or sets) MRVD_VECTORS_DIR for one scope.
class ScopedVectorsDir {
 public:
  explicit ScopedVectorsDir(const char* value) {
    if (const char* old = std::getenv("MRVD_VECTORS_DIR")) old_ = old;
    if (value) {
      ::setenv("MRVD_VECTORS_DIR", value, 1);
    } else {
      ::unsetenv("MRVD_VECTORS_DIR");
    }
  }
  ~ScopedVectorsDir() {
    if (old_) {
      ::setenv("MRVD_VECTORS_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("MRVD_VECTORS_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(Vectors, TheProjectsOwnCopyIsReadByDefault) {
  const ScopedVectorsDir unset(nullptr);
  const fs::path dir = mrvd::testing::vectors_dir();
  // tests/vectors of the project, whose root holds ARCHITECTURE.md.
  EXPECT_EQ(dir.filename(), "vectors");
  EXPECT_EQ(dir.parent_path().filename(), "tests");
  EXPECT_TRUE(fs::exists(dir.parent_path().parent_path() / "ARCHITECTURE.md")) << dir;
  for (const char* file :
       {"bech32m.json", "ethash_epochs.json", "kawpow.json", "keccak.json", "randomx.json", "sha256.json"}) {
    const auto doc = mrvd::testing::load_vectors(file);
    ASSERT_TRUE(doc.is_object()) << file;
    EXPECT_TRUE(doc.contains("about")) << file;
  }
}

TEST(Vectors, TheVariableNamesAnotherFolder) {
  const ScopedVectorsDir elsewhere("/somewhere/else");
  EXPECT_EQ(mrvd::testing::vectors_dir(), fs::path("/somewhere/else"));
}

}  // namespace

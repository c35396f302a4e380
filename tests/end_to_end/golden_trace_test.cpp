// The golden trace: the per-frame traces of a fixed scripted run of the first
// level, made by the built host runner, stay the same from build to build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "host_runner_process.hpp"

namespace {

using namespace host_runner_test;

const fs::path source_dir = QUILLFEN_SOURCE_DIR;
const fs::path golden_trace = source_dir / "tests" / "fixtures" / "golden" / "first_level.trace";

// The phase of each frame, in order, with repeats dropped.
std::vector<char> phases_of(const std::vector<std::string>& lines) {
  std::vector<char> phases;
  for (const std::string& line : lines)
    if (!line.empty() && (phases.empty() || phases.back() != line.back())) phases.push_back(line.back());
  return phases;
}

TEST(GoldenTrace, FirstLevelRunDrawsTheFramesOfTheGoldenFile) {
  TempDir dir;
  const Finished run = run_program(
      "bash", {(source_dir / "scripts" / "golden_trace.sh").string(), QUILLFEN_BUILD_DIR, (dir / "trace.txt").string()},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> actual = lines_of(read_text(dir / "trace.txt"));
  const std::vector<std::string> expected = lines_of(read_text(golden_trace));

  // The run itself plays as scripted: it loads, plays the level and ends in
  // the picker.
  ASSERT_EQ(actual.size(), 300u);
  EXPECT_EQ(phases_of(actual), (std::vector<char>{'0', '2', '3'}));

  const auto [first_actual, first_expected] =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (first_actual == actual.end() && first_expected == expected.end()) return;
  const size_t line = static_cast<size_t>(first_actual - actual.begin());
  ADD_FAILURE() << "the frames differ from " << golden_trace.string() << " from line " << line + 1 << " on:\n"
                << "  golden: " << (first_expected != expected.end() ? *first_expected : "(no more lines)") << "\n"
                << "  now:    " << (first_actual != actual.end() ? *first_actual : "(no more lines)") << "\n"
                << "(tick index, frame trace, phase). If drawing changed on purpose, regenerate the golden file\n"
                << "  scripts/golden_trace.sh build tests/fixtures/golden/first_level.trace\n"
                << "and commit it together with the change, saying in the commit message why the frames changed.";
}

}  // namespace

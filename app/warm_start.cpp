#include "app/warm_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/file_access.hpp"
#include "archive/record.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"
#include "base/shown_name.hpp"
#include "models/jpeg_model.hpp"
#include "models/png_model.hpp"

namespace zarvo {

namespace {

constexpr char kTrainingText[] = "./to_train_models.dic";
constexpr char kTrainingFile[] = "to_train_models.dic";

}  // namespace

void WarmStart::start_engine(int level) {
  engine_.reset();  // its memory first, so that two engines never coexist
  engine_ = std::make_unique<Engine>(level);
}

void WarmStart::warm_up(std::int64_t to_code) {
  FilePtr training{std::fopen(kTrainingText, "rb")};
  std::string training_name = kTrainingText;
  if (!training) {
    const int error = errno;
    // In the data directories, so that zarvo runs from any directory.
    training_name = find_data_file(kTrainingFile, data_directory);
    if (!training_name.empty()) training.reset(std::fopen(training_name.c_str(), "rb"));
    if (!training) throw FatalError(open_failure(kTrainingText, error));
  }
  TrainingText text;
  if (!read_training_text(training.get(), text)) throw FatalError(open_failure(shown(training_name), errno));
  training_fingerprint_ = fingerprint(text.bytes.data(), text.bytes.size());
  training_name_ = training_name;

  const int level = engine_->core.state.level;
  if (level == 0) {
    NullSink dropped;  // the warm-up's coded output is of no use
    code_training_text(*engine_, text, dropped);
    return;
  }
  const WarmStateKey key = warm_state_key(level, text);
  if (restore_saved_state(key, to_code)) return;
  NullSink dropped;
  code_training_text(*engine_, text, dropped);
  // A cache that cannot be written only means training again next time.
  const std::string cache = level >= kFirstCachedLevel ? cache_directory() : "";
  std::string problem;
  if (!cache.empty() && make_directories(cache))
    save_warm_state(*engine_, key, cache + warm_state_name(level), problem);
}

std::optional<std::string> WarmStart::training_text_note() const {
  if (training_name_ != kTrainingText) return std::nullopt;
  const std::string installed = find_data_file(kTrainingFile, data_directory);
  FilePtr file{installed.empty() ? nullptr : std::fopen(installed.c_str(), "rb")};
  TrainingText text;
  if (file && read_training_text(file.get(), text) &&
      fingerprint(text.bytes.data(), text.bytes.size()) == training_fingerprint_)
    return std::nullopt;
  return std::string("Training text ") + kTrainingText +
         " is not the installed one: reading this archive will need it";
}

bool WarmStart::restore_saved_state(const WarmStateKey& key, std::int64_t to_code) {
  // Installed with the program (levels 1-4 by default), then for the higher levels the cache.
  const std::string name = warm_state_name(key.level);
  const std::string cache = key.level >= kFirstCachedLevel ? cache_directory() : "";
  for (const std::string& path :
       {find_data_file(name, data_directory), cache.empty() ? cache : cache + name}) {
    if (path.empty()) continue;
    // A missing or odd state file only means training as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Copied tables keep the large pages of fresh memory, which code faster (a mapped engine codes
    // about a third slower at level 8), but from level 7 on a copy costs from 0.7 to 3 seconds. A run
    // with little to code maps the file's pages copy-on-write instead and reads only those it touches.
    const bool little = to_code < std::int64_t{1} << (key.level + 11);
    const TableLoad load = key.level >= 7 && little ? TableLoad::map : TableLoad::copy;
    const Restore result = restore_warm_state(*engine_, key, fd, load);
    ::close(fd);
    if (result == Restore::restored) return true;
    if (result == Restore::damaged) start_engine(key.level);
  }
  return false;
}

int WarmStart::worker_count(const Options& command, const std::string& archive, std::int64_t block_size,
                            std::int64_t largest_jpeg, std::int64_t largest_png) {
  const int level = engine_->core.state.level;
  const int threads = threads_wanted(command);
  const std::int64_t budget = memory_budget(command);
  // The warm state stays beside the workers' engines, which are as large.
  if (level > 0) engine_->predictor.build_tables();
  const std::int64_t engine = std::max<std::int64_t>(engine_->core.tally.current, 1);
  // Each worker holds a block as it is and coded, and two more wait to be written or read.
  std::int64_t blocks = 2 * block_size;
  // The JPEG model's counters, the photo as it is and coded, and a progressive photo's coefficients.
  if (largest_jpeg > 0) blocks += JpegModel::kCounterBytes + 4 * largest_jpeg;
  // The PNG model's counters, the block as it is and coded, and its rows.
  if (largest_png > 0) blocks += PngModel::kMemory + 3 * largest_png;
  const std::int64_t fit = (budget - engine - blocks) / (engine + blocks);
  if (fit < 1) {
    // A budget under 1 MB would read as none.
    const std::string budget_text =
        budget >= (1 << 20) ? std::to_string(budget >> 20) + " MB" : std::to_string(budget) + " byte";
    throw FatalError(shown(archive) + ": level " + std::to_string(level) + " needs " +
                     std::to_string((2 * engine + 2 * blocks) >> 20) +
                     " MB (the warm state, one engine and the blocks held), more than the " + budget_text +
                     " memory budget (--memory, ZARVO_MEMORY)");
  }
  return static_cast<int>(std::min<std::int64_t>(threads, fit));
}

}  // namespace zarvo

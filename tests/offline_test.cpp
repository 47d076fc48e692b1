// Offline races: the kept copies of race documents (round trip, one file per race, the folder's
// limit, damaged copies never loaded) and recordings of live feeds (round trip; cut or damaged
// files fail with a clear text and never give a frame that was not recorded).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "offline/race_copies.hpp"
#include "offline/recording.hpp"

namespace quaymark {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder under the system's temporary directory and removes it with its
// contents when the object goes out of scope. That also happens when a failed ASSERT returns from
// the test early.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("quaymark-offline-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code reports a failed removal instead of throwing. An exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sizes the string from the file's length and fills it in one read. Binary mode matters on
// Windows, where text mode would turn CR LF into LF and the bytes would no longer match that
// length.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// caller can read the file at once. Truncating keeps the tail of a longer earlier variant out of a
// shorter one.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(RaceCopies, KeepsOneCopyPerRaceAndGivesItBackWhole) {
  TempFolder dir;
  const RaceCopies copies(dir.path() / "races");
  EXPECT_FALSE(copies.find("https://a.test/race.json"));
  // Bytes a text reader would change: a NUL, CR LF, a line of its own that looks like a header.
  const std::string document = std::string("{\"race\":\r\n\"x\0y\"}\n{\"link\":1}\n", 28);
  // The document was built with its length, 28 bytes. From the literal alone the string would have
  // stopped at the NUL, after 12 bytes, and the test would have lost the bytes it is about.
  ASSERT_EQ(copies.keep("https://a.test/race.json", "Kiel Week – Race 3", document, 1766300000),
            std::nullopt);
  const auto kept = copies.find("https://a.test/race.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->document, document);
  EXPECT_EQ(kept->race_name, "Kiel Week – Race 3");
  EXPECT_EQ(kept->saved_at, 1766300000);
  EXPECT_FALSE(copies.find("https://a.test/other.json"));

  // The same link again replaces the copy rather than adding one, so the count below stays at 1.
  ASSERT_EQ(copies.keep("https://a.test/race.json", "Kiel Week – Race 3", "{\"newer\":true}", 1766300100),
            std::nullopt);
  EXPECT_EQ(copies.find("https://a.test/race.json")->document, "{\"newer\":true}");
  EXPECT_EQ(copies.count(), 1u);
  // Nothing is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "races")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(RaceCopies, TheFolderNeverHoldsMoreThanItsLimitAndDropsTheOldest) {
  TempFolder dir;
  const RaceCopies copies(dir.path(), 3);
  // An hour back, so even the newest stamp, base plus 5 minutes, lies in the past. A copy just
  // written by keep() then counts as newer than the stamped ones. At i = 3 the folder would hold
  // four copies, and race0 with the oldest stamp is the one to go.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 6; ++i) {
    const std::string link = "https://a.test/race" + std::to_string(i) + ".json";
    ASSERT_EQ(copies.keep(link, "Race", "{}", 1766300000 + i), std::nullopt);
    // The file system's clock may not tell quick writes apart: each copy is made a minute newer.
    fs::last_write_time(dir.path() / RaceCopies::file_name(link), base + std::chrono::minutes(i));
    EXPECT_LE(copies.count(), 3u);
  }
  EXPECT_EQ(copies.count(), 3u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(copies.find("https://a.test/race" + std::to_string(i) + ".json").has_value(), i >= 3) << i;
  }
  // Files that are not copies are left alone and not counted.
  write_file(dir.path() / "notes.txt", "mine");
  // With three copies already there this one is a fourth, so a copy has to be dropped while
  // notes.txt is in the folder too.
  ASSERT_EQ(copies.keep("https://a.test/race9.json", "Race", "{}", 1766300009), std::nullopt);
  EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));
  EXPECT_EQ(copies.count(), 3u);
}

TEST(RaceCopies, ADamagedCopyIsNeverLoaded) {
  TempFolder dir;
  const RaceCopies copies(dir.path());
  const std::string link = "https://a.test/race.json";
  // The damaged bytes go under the very name a lookup of this link uses, so a refusal comes from
  // the content and not from a missing file.
  const fs::path file = dir.path() / RaceCopies::file_name(link);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no header line", "{\"race\":1}"},
      {"a header that is not JSON", "not json\n{}"},
      {"the copy of another link (a name clash)",
       "{\"link\":\"https://b.test/x.json\",\"race_name\":\"X\",\"saved_at\":1}\n{}"},
      {"no document after the header",
       "{\"link\":\"https://a.test/race.json\",\"race_name\":\"X\",\"saved_at\":1}\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.bytes);
    EXPECT_FALSE(copies.find(link));
  }
}

TEST(RaceCopies, OfflineTextNamesTheRaceItsTimeAndTheReason) {
  KeptCopy copy;
  copy.race_name = "Kiel Week";
  copy.saved_at = 1766300000;
  const std::string text = offline_copy_text(copy, "Could not resolve host");
  EXPECT_TRUE(text.starts_with("Offline copy of Kiel Week from ")) << text;
  EXPECT_TRUE(text.ends_with(" \u2014 the download failed: Could not resolve host")) << text;
  // "YYYY-MM-DD HH:MM" in local time, whatever the zone.
  const std::string when = text.substr(std::string("Offline copy of Kiel Week from ").size(), 16);
  EXPECT_EQ(when.size(), 16u);
  EXPECT_EQ(when.substr(0, 4) == "2025" || when.substr(0, 4) == "2026", true) << when;
  // In the 16 characters, 0 to 3 are the year, 4 is the first dash, 10 the blank between date and
  // time, and 13 the colon between hours and minutes.
  EXPECT_EQ(when[4], '-');
  EXPECT_EQ(when[10], ' ');
  EXPECT_EQ(when[13], ':');
}

// The frames cover the awkward cases: a text frame at time 0, two frames at the same 15 ms whose
// order must hold, bytes including NUL and 0xFF, and 70000 bytes, more than a 16-bit length could
// express.
offline::Recording sample_recording() {
  offline::Recording r;
  r.link = "https://a.test/race.json";
  r.document = std::string("{\"race\":\"doc\0with NUL\"}", 23);
  r.frames = {{0, false, "{\"type\":103}"},
              {15, true, std::string("\x01\x00\xff", 3)},
              {15, true, std::string(70000, 'x')},
              {2500, true, "late"}};
  return r;
}

// ASSERT_TRUE needs a void function, and its failure leaves this helper but not the calling test.
// The writer is destroyed on return, before the caller opens the file.
void write_recording(const fs::path& path, const offline::Recording& r, bool end) {
  offline::RecordingWriter writer(path, r.link, r.document);
  for (const auto& f : r.frames) ASSERT_TRUE(writer.frame(f.at_ms, f.binary, f.bytes));
  if (end) {
    // Ends 10 ms after the last frame, at 2510 for the sample. back() needs at least one frame.
    ASSERT_TRUE(writer.end(r.frames.back().at_ms + 10));
  }
}

// Compares the first count frames in time, kind and bytes. It is false when either list is shorter
// than count, which also keeps the indexing in range.
bool same_frames(const std::vector<offline::RecordedFrame>& a, const std::vector<offline::RecordedFrame>& b,
                 std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i].at_ms != b[i].at_ms || a[i].binary != b[i].binary || a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

TEST(Recording, ReadsBackWhatWasRecorded) {
  TempFolder dir;
  const offline::Recording sample = sample_recording();
  write_recording(dir.path() / "race.qmrec", sample, true);
  EXPECT_TRUE(offline::looks_like_recording(dir.path() / "race.qmrec"));
  std::string error;
  const auto read = offline::read_recording(dir.path() / "race.qmrec", error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->link, sample.link);
  EXPECT_EQ(read->document, sample.document);
  ASSERT_EQ(read->frames.size(), sample.frames.size());
  EXPECT_TRUE(same_frames(read->frames, sample.frames, sample.frames.size()));
  EXPECT_TRUE(read->ended);
  // A long run of like bytes is stored compressed.
  EXPECT_LT(fs::file_size(dir.path() / "race.qmrec"), 10000u);
}

TEST(Recording, ACutOrDamagedFileFailsClearlyAndNeverGivesAFrameThatWasNotRecorded) {
  TempFolder dir;
  const offline::Recording sample = sample_recording();
  const fs::path whole = dir.path() / "whole.qmrec";
  write_recording(whole, sample, true);
  const std::string bytes = read_file(whole);
  const fs::path damaged = dir.path() / "damaged.qmrec";
  std::size_t failed = 0;
  std::size_t prefixes = 0;
  // Each variant must end in one of two ways: a refusal whose text names the file, or a recording
  // that agrees with the sample as far as it goes.
  const auto check = [&](const std::string& variant, const std::string& what) {
    write_file(damaged, variant);
    std::string error;
    const auto read = offline::read_recording(damaged, error);
    if (!read) {
      ++failed;
      EXPECT_TRUE(error.starts_with("The recording " + damaged.string()) ||
                  error.starts_with(damaged.string() + " is not"))
          << what << ": " << error;
      return;
    }
    // What is read is what was recorded: the document whole, the frames a prefix.
    ++prefixes;
    EXPECT_EQ(read->document, sample.document) << what;
    // The count is the number of frames read, so one frame more than the sample holds also makes
    // this false.
    EXPECT_TRUE(same_frames(read->frames, sample.frames, read->frames.size())) << what;
    // Ended only when every frame is there (a cut in the compressed stream's own trailer loses
    // nothing that was recorded).
    if (read->ended) {
      EXPECT_EQ(read->frames.size(), sample.frames.size()) << what;
    }
  };
  // Tries every length from the empty file up to one byte short of the whole.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    check(bytes.substr(0, cut), "cut at " + std::to_string(cut));
  // Changes one byte per variant, every seventh from offset 30. XOR with a value other than zero
  // never gives the same byte back, so each variant really differs.
  for (std::size_t at = 30; at < bytes.size(); at += 7) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    check(flipped, "byte " + std::to_string(at) + " changed");
  }
  // Both outcomes must have occurred, or one branch of the check would have passed without being
  // run.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(prefixes, 0u) << "a recording cut after a whole record still replays what it holds";

  for (const std::string& other :
       {std::string("{\"race\":1}"), std::string("QUAYMARK recording 9 deflate\n")}) {
    write_file(damaged, other);
    std::string error;
    EXPECT_FALSE(offline::read_recording(damaged, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace quaymark

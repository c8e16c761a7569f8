/*
 * Exports recordings into a folder tree under a chosen root and checks both what lands there and
 * which error code comes back. An export checks the root, then the sources, picks a folder by
 * recording id, and puts each file in place by writing a .part file and renaming it. A marker file
 * claims the folder until the export is complete, so a failed one can be taken up again. File
 * operations go through a replaceable object, which lets the tests fail a single step; two tests
 * use child processes to meet a refusing folder and a full disk for real.
 */
#include "recording_export/export.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "recording/fixtures.h"
#include "support/error_of.h"

namespace parlevo::recording_export {
namespace {

using test_support::error_of;
using test_support::read_bytes;
using test_support::write_bytes;

// Hidden names are included, so comparing the whole set also catches a marker, a test file or a
// .part file left behind.
std::set<std::string> names_in(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// recordingId is what a later export reads to tell whether a folder belongs to the same recording.
std::string meta_of(const std::string& id) { return "{\n  \"version\": 1,\n  \"recordingId\": \"" + id + "\"\n}"; }

// A private configuration folder with a recordings folder holding one audio
// and one video file, and an export root beside it.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordings_ = home_.recordings();
    stdfs::create_directories(recordings_);
    audio_ = recordings_ / "session-1.wav";
    video_ = recordings_ / "screen-1.mp4";
    write_bytes(audio_, "RIFF audio bytes");
    write_bytes(video_, "mp4 video bytes");
    root_ = home_.root() / "export-root";
    stdfs::create_directories(root_);
    outside_ = home_.root() / "outside";
    stdfs::create_directories(outside_);
  }

  // A complete request that should succeed; tests change the one field they are about. The sources
  // are the files written by SetUp.
  ExportRequest request(const std::string& id = "rec-1", const std::string& folder = "2025-03-04 09.15 - Standup") {
    ExportRequest r;
    r.root = root_.string();
    r.month = "2025-03";
    r.folder = folder;
    r.id = id;
    r.audio_path = audio_.string();
    r.video_path = video_.string();
    r.transcript_json = "{\"lines\": []}";
    r.meta_json = meta_of(id);
    return r;
  }

  // The export adds Parlevo/Recordings below the root by itself; the month and the folder name
  // come from the request.
  stdfs::path month_dir() const { return root_ / "Parlevo" / "Recordings" / "2025-03"; }

  Result<ExportOutcome> run(const ExportRequest& r, const FileOps& ops = system_file_ops()) {
    return export_recording(r, allowed_sources(), ops);
  }

  test_support::ConfigHome home_;
  stdfs::path recordings_, audio_, video_, root_, outside_;
};

TEST_F(ExportTest, RootCheckRefusesWhatIsNoFolderAndLeavesNoTestFile) {
  write_bytes(home_.root() / "a-file", "x");
  struct Case {
    const char* name;
    std::string root;
  };
  // The NUL case gives its length because a plain literal would end at the NUL. Passed on as a C
  // string, that path would be cut back to the existing root and wrongly accepted.
  const std::vector<Case> refused = {
      {"empty", ""},
      {"blanks only", "   \t "},
      {"missing", (home_.root() / "nowhere").string()},
      {"a file", (home_.root() / "a-file").string()},
      {"a NUL", root_.string() + std::string("\0/x", 3)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(check_folder(c.root)), "folder_missing");
  }
  const auto checked = check_folder(root_.string());
  ASSERT_EQ(error_of(checked), std::nullopt);
  EXPECT_EQ(*checked, root_ / "Parlevo" / "Recordings");
  EXPECT_TRUE(stdfs::is_directory(*checked));
  // The check proves the folder writable by writing a test file in it, and must take that file
  // away again.
  EXPECT_TRUE(names_in(*checked).empty());
}

// A real refusal needs a user other than root: as root, the check runs in a
// child that has given up its rights.
TEST_F(ExportTest, RootTheUserMayNotWriteIsNotWritable) {
  const stdfs::path locked = home_.root() / "locked";
  stdfs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  // Mode bits do not hold root back, so this short way works only for an ordinary user.
  if (::geteuid() != 0) {
    EXPECT_EQ(error_of(check_folder(locked.string())), "not_writable");
    ::chmod(locked.c_str(), 0755);
    return;
  }
  ::chmod(home_.root().c_str(), 0755);
  // The child will run as another user, so the folder above was opened to 0755 to let it reach
  // `locked`; otherwise it could be stopped one level too early.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: groups and group id go first, because once the user id is given up the
    // process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    // The answer travels back as the exit code, since a failed expectation in the child would be
    // recorded only in the child's copy of the test. _exit also skips the fixture's destructors,
    // which belong to the parent.
    const auto checked = check_folder(locked.string());
    ::_exit(!checked && checked.error() == "not_writable" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another answer than not_writable, 2: could not drop to uid 65534";
  EXPECT_FALSE(stdfs::exists(locked / "Parlevo"));
}

TEST(ExportNames, LabelsBecomeFolderNames) {
  struct Case {
    std::string label;
    std::string name;
  };
  // Separators, reserved signs and control characters turn into spaces, runs of blanks shrink to
  // one, and blanks and dots are trimmed from the ends; if nothing remains the name is Recording.
  // The limit is 120 characters, not bytes: 119 letters and one é take 121 bytes and are kept.
  // Trimming also follows the cut: 119 x and a space fill the 120, then the space goes.
  const std::vector<Case> cases = {
      {"  a//b:c  ", "a b c"},
      {"...", "Recording"},
      {"", "Recording"},
      {" \t\n ", "Recording"},
      {"2025-03", "2025-03"},
      {"2025-03-04 09.15 - Standup", "2025-03-04 09.15 - Standup"},
      {"a*b?c\"d<e>f|g\\h", "a b c d e f g h"},
      {std::string("a\0b", 3) + "\x7f" + "c\u0085d", "a b c d"},
      {"..hidden name..", "hidden name"},
      {"Réunion\u3000équipe", "Réunion équipe"},
      {std::string(119, 'x') + " y", std::string(119, 'x')},
      {std::string(119, 'x') + ".y", std::string(119, 'x')},
      {std::string(130, 'z'), std::string(120, 'z')},
      {std::string(119, 'e') + "\u00e9\u00e9", std::string(119, 'e') + "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sanitize_component(c.label), c.name);
  }
}

TEST(ExportNames, AudioExtensionKeepsShortPlainOnes) {
  struct Case {
    const char* source;
    const char* extension;
  };
  // The ending is lower-cased and kept if it is short and made of plain letters and digits: the
  // five characters of opus5 pass, the seven of toolong do not. Anything else falls back to wav,
  // as does a name whose only dot is its first character.
  const std::vector<Case> cases = {
      {"/r/a.WAV", "wav"},     {"/r/a.M4A", "m4a"},   {"/r/a.mp3", "mp3"}, {"/r/a.tar.FLAC", "flac"},
      {"/r/a.opus5", "opus5"}, {"/r/a", "wav"},       {"/r/a.", "wav"},    {"/r/a.toolong", "wav"},
      {"/r/a.m-4a", "wav"},    {"/r/.hidden", "wav"}, {"/r/a.é", "wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(audio_extension(c.source), c.extension);
  }
  EXPECT_EQ(part_path("/r/x/audio.wav"), stdfs::path("/r/x/audio.wav.part"));
}

TEST_F(ExportTest, ExportPlacesEveryFileAndLeavesNoMarkerOrPart) {
  const auto outcome = run(request());
  ASSERT_EQ(error_of(outcome), std::nullopt);
  const stdfs::path dir = month_dir() / "2025-03-04 09.15 - Standup";
  EXPECT_EQ(outcome->dir, dir);
  EXPECT_TRUE(outcome->has_video);
  // Comparing the full set, not just looking for the four files, is what shows that no marker or
  // .part file remains.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"audio.wav", "video.mp4", "transcript.json", "meta.json"}));
  EXPECT_EQ(read_bytes(dir / "audio.wav"), "RIFF audio bytes");
  EXPECT_EQ(read_bytes(dir / "video.mp4"), "mp4 video bytes");
  EXPECT_EQ(read_bytes(dir / "transcript.json"), "{\"lines\": []}");
  EXPECT_EQ(read_bytes(dir / "meta.json"), meta_of("rec-1"));
  // Fixes the exact text, including the key order and the spelling hasVideo.
  EXPECT_EQ(outcome->to_json().dump(), "{\"dir\":\"" + dir.string() + "\",\"hasVideo\":true}");
}

TEST_F(ExportTest, FolderOwnershipDecidesBetweenReuseAndANumberedName) {
  const stdfs::path plain = month_dir() / "Standup";
  struct Case {
    const char* name;
    std::function<void()> plant;  // what the plain name holds before the export
    stdfs::path expected;
  };
  const stdfs::path numbered = month_dir() / "Standup (2)";
  auto put = [&](const char* name, const std::string& content) {
    stdfs::create_directories(plain);
    write_bytes(plain / name, content);
  };
  // meta.json decides first: a matching id means reuse, and another id or unreadable JSON means
  // the folder is taken, even beside a matching marker. Without meta.json a matching marker claims
  // the folder, with line ends ignored. An empty folder is free; one holding any other file, even
  // a hidden one, is not. In the last case the comma expression first creates the month folder and
  // then yields the path to write.
  const std::vector<Case> cases = {
      {"nothing", [] {}, plain},
      {"meta.json of this recording", [&] { put("meta.json", meta_of("rec-1")); }, plain},
      {"meta.json of another recording", [&] { put("meta.json", meta_of("rec-2")); }, numbered},
      {"meta.json that is no JSON", [&] { put("meta.json", "{"); }, numbered},
      {"meta.json of another recording beside this recording's marker",
       [&] {
         put("meta.json", meta_of("rec-2"));
         put(".parlevo-export-id", "rec-1");
       },
       numbered},
      {"this recording's marker with a line end", [&] { put(".parlevo-export-id", "rec-1\n"); }, plain},
      {"another recording's marker", [&] { put(".parlevo-export-id", "rec-2"); }, numbered},
      {"an empty folder", [&] { stdfs::create_directories(plain); }, plain},
      {"a folder with a hidden file", [&] { put(".DS_Store", "x"); }, numbered},
      {"a file", [&] { write_bytes((stdfs::create_directories(month_dir()), plain), "x"); }, numbered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the tree, so a folder from the case before cannot influence the
    // choice.
    stdfs::remove_all(root_ / "Parlevo");
    c.plant();
    const auto outcome = run(request("rec-1", "Standup"));
    ASSERT_EQ(error_of(outcome), std::nullopt);
    EXPECT_EQ(outcome->dir, c.expected);
    EXPECT_EQ(read_bytes(c.expected / "meta.json"), meta_of("rec-1"));
    // The marker has to go once the export is complete, also where it was planted beforehand.
    EXPECT_FALSE(stdfs::exists(c.expected / ".parlevo-export-id"));
  }
}

// The second recording finds Standup taken and gets the number 2. The first one then finds its own
// id in meta.json and returns to Standup instead of moving on to a third name.
TEST_F(ExportTest, SecondExportOfTheSameRecordingReturnsTheSameFolder) {
  const auto first = run(request("rec-1", "Standup"));
  const auto other = run(request("rec-2", "Standup"));
  const auto again = run(request("rec-1", "Standup"));
  ASSERT_EQ(error_of(first), std::nullopt);
  ASSERT_EQ(error_of(other), std::nullopt);
  ASSERT_EQ(error_of(again), std::nullopt);
  EXPECT_EQ(again->dir, first->dir);
  EXPECT_EQ(other->dir, month_dir() / "Standup (2)");
}

TEST_F(ExportTest, AllNinetyNineNamesTakenFailsWithoutANewFolder) {
  stdfs::create_directories(month_dir());
  for (int n = 1; n <= 99; ++n) {
    // The plain name counts as the first, so the numbers run from (2) to (99) and no (1) exists.
    const stdfs::path dir = month_dir() / (n == 1 ? std::string("Standup") : "Standup (" + std::to_string(n) + ")");
    stdfs::create_directories(dir);
    write_bytes(dir / "meta.json", meta_of("other-" + std::to_string(n)));
  }
  const auto before = names_in(month_dir());
  EXPECT_EQ(error_of(run(request("rec-1", "Standup"))), "io:too many folders with the same name");
  // An unchanged listing shows that the search stopped without making a hundredth folder.
  EXPECT_EQ(names_in(month_dir()), before);
}

TEST_F(ExportTest, SourcesAreCheckedAgainstTheRecordingsFolder) {
  write_bytes(outside_ / "elsewhere.mp4", "outside video");
  write_bytes(outside_ / "elsewhere.wav", "outside audio");
  // Two links that cross the border in opposite directions. What counts is where a link leads, so
  // link-in is accepted although it lies outside, and link-out is refused although it lies inside.
  stdfs::create_symlink(audio_, outside_ / "link-in.WAV");
  stdfs::create_symlink(outside_ / "elsewhere.wav", recordings_ / "link-out.wav");
  stdfs::create_directories(recordings_ / "a-folder.wav");
  struct Case {
    const char* name;
    std::string audio;
    std::optional<std::string> video;
    std::optional<std::string> error;
    bool has_video;
  };
  // Audio is required and video is not: a missing video only gives has_video false, while missing
  // audio is an error. A video that exists outside the allowed folder still fails the whole export
  // instead of being left out.
  const std::vector<Case> cases = {
      {"video no longer there", audio_.string(), (recordings_ / "gone.mp4").string(), std::nullopt, false},
      {"no video", audio_.string(), std::nullopt, std::nullopt, false},
      {"empty video path", audio_.string(), "", std::nullopt, false},
      {"video outside", audio_.string(), (outside_ / "elsewhere.mp4").string(), "source_not_allowed", false},
      {"audio link resolving inside", (outside_ / "link-in.WAV").string(), std::nullopt, std::nullopt, false},
      {"audio link resolving outside", (recordings_ / "link-out.wav").string(), std::nullopt, "source_not_allowed",
       false},
      {"audio outside", (outside_ / "elsewhere.wav").string(), std::nullopt, "source_not_allowed", false},
      {"audio missing", (recordings_ / "gone.wav").string(), video_.string(), "source_missing", false},
      {"audio a folder", (recordings_ / "a-folder.wav").string(), std::nullopt, "source_missing", false},
      {"audio with a NUL", audio_.string() + std::string("\0x", 2), std::nullopt, "source_missing", false},
      {"audio in a folder beside the recordings folder",
       (home_.root() / "zuzove-viru-ruvaze" / "recordings-old" / "a.wav").string(), std::nullopt, "source_not_allowed",
       false},
  };
  // Comparing paths as mere text could mistake recordings-old for something inside recordings,
  // since one name begins with the other.
  stdfs::create_directories(home_.root() / "zuzove-viru-ruvaze" / "recordings-old");
  write_bytes(home_.root() / "zuzove-viru-ruvaze" / "recordings-old" / "a.wav", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root_ / "Parlevo");
    ExportRequest r = request();
    r.audio_path = c.audio;
    r.video_path = c.video;
    const auto outcome = run(r);
    // The root is checked first: the export folder exists whatever the sources.
    EXPECT_TRUE(stdfs::is_directory(root_ / "Parlevo" / "Recordings"));
    EXPECT_EQ(error_of(outcome), c.error);
    // Refused cases end here, as there is no outcome to look into.
    if (!outcome) continue;
    EXPECT_EQ(outcome->has_video, c.has_video);
    EXPECT_EQ(stdfs::exists(outcome->dir / "video.mp4"), c.has_video);
    // For the link this also shows that the content of its target was copied.
    EXPECT_EQ(read_bytes(outcome->dir / "audio.wav"), "RIFF audio bytes");
  }
}

TEST_F(ExportTest, AudioCopyIsNamedByTheSourceExtension) {
  struct Case {
    const char* source;
    const char* copy;
  };
  const std::vector<Case> cases = {
      {"a.WAV", "audio.wav"},     {"b.M4A", "audio.m4a"},  {"c", "audio.wav"},
      {"d.longext", "audio.wav"}, {"e.m-4a", "audio.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    stdfs::remove_all(root_ / "Parlevo");
    // Each source holds its own name as content, so reading the copy tells which file it was made
    // from.
    write_bytes(recordings_ / c.source, c.source);
    ExportRequest r = request();
    r.audio_path = (recordings_ / c.source).string();
    const auto outcome = run(r);
    ASSERT_EQ(error_of(outcome), std::nullopt);
    EXPECT_EQ(read_bytes(outcome->dir / c.copy), c.source);
  }
}

TEST_F(ExportTest, AddVideoNeedsAnExportedFolderInsideTheTree) {
  ExportRequest r = request();
  // The export is made without a video, so that add_video has something to add and a video.mp4
  // found later can only come from it.
  r.video_path.reset();
  const auto outcome = run(r);
  ASSERT_EQ(error_of(outcome), std::nullopt);
  const stdfs::path elsewhere = root_ / "elsewhere";
  stdfs::create_directories(elsewhere);
  // The id in this meta.json is the right one, so only the folder's place outside the export tree
  // can be the reason for refusing it.
  write_bytes(elsewhere / "meta.json", meta_of("rec-1"));
  const stdfs::path no_meta = month_dir() / "no-meta";
  stdfs::create_directories(no_meta);
  write_bytes(outside_ / "v.mp4", "outside");

  struct Case {
    const char* name;
    std::string dir;
    std::string video;
    std::optional<std::string> error;
  };
  // The path with three .. steps begins inside the month folder but climbs from there back to the
  // root and into elsewhere, so it has to be resolved before it is judged. The successful case
  // stands last because it changes the exported folder that the two video cases before it also
  // use.
  const std::vector<Case> cases = {
      {"folder outside the export folder", elsewhere.string(), video_.string(), "folder_missing"},
      {"folder reached through ..", (month_dir() / ".." / ".." / ".." / "elsewhere").string(), video_.string(),
       "folder_missing"},
      {"folder without meta.json", no_meta.string(), video_.string(), "folder_missing"},
      {"folder that does not exist", (month_dir() / "nowhere").string(), video_.string(), "folder_missing"},
      {"video missing", outcome->dir.string(), (recordings_ / "gone.mp4").string(), "source_missing"},
      {"video outside", outcome->dir.string(), (outside_ / "v.mp4").string(), "source_not_allowed"},
      {"exported folder", outcome->dir.string(), video_.string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AddVideoRequest add{root_.string(), c.dir, c.video, "{\"hasVideo\": true}"};
    EXPECT_EQ(error_of(add_video(add, allowed_sources())), c.error);
  }
  EXPECT_EQ(read_bytes(outcome->dir / "video.mp4"), "mp4 video bytes");
  // The given text replaces meta.json as a whole; nothing is merged with the old content.
  EXPECT_EQ(read_bytes(outcome->dir / "meta.json"), "{\"hasVideo\": true}");
  EXPECT_FALSE(stdfs::exists(elsewhere / "video.mp4"));
  EXPECT_FALSE(stdfs::exists(no_meta / "video.mp4"));
  // The folder and the video are both valid here, so the refusal comes from the root alone.
  EXPECT_EQ(error_of(add_video({(home_.root() / "nowhere").string(), outcome->dir.string(), video_.string(), "{}"},
                               allowed_sources())),
            "folder_missing");
}

// Fails one operation on paths whose name ends in `suffix` with `error`.
class FailingOps : public FileOps {
 public:
  enum class Op { CreateDirs, Write, Copy, Rename };
  // `error` is an errno value, turned into a file error when the chosen step is reached. Steps
  // that do not match go on to the real operation.
  FailingOps(Op op, std::string suffix, int error) : op_(op), suffix_(std::move(suffix)), error_(error) {}

  core::fs::FileStatus create_dirs(const stdfs::path& dir) const override {
    return fails(Op::CreateDirs, dir) ? code() : FileOps::create_dirs(dir);
  }
  core::fs::FileStatus write_file(const stdfs::path& file, std::string_view bytes) const override {
    return fails(Op::Write, file) ? partly_written(file) : FileOps::write_file(file, bytes);
  }
  core::fs::FileStatus copy_file(const stdfs::path& source, const stdfs::path& target) const override {
    // Copies are matched by their target and renames by their source. Both are the .part name, so
    // one suffix can select either step of placing a file.
    return fails(Op::Copy, target) ? partly_written(target) : FileOps::copy_file(source, target);
  }
  core::fs::FileStatus rename(const stdfs::path& from, const stdfs::path& to) const override {
    return fails(Op::Rename, from) ? code() : FileOps::rename(from, to);
  }

 private:
  // Only the last path component is compared, so the suffix Recordings hits that folder itself and
  // not the month folder below it.
  bool fails(Op op, const stdfs::path& p) const { return op == op_ && p.filename().string().ends_with(suffix_); }
  core::fs::FileStatus code() const { return core::err(core::fs::file_error(error_)); }
  // A write that fails half-way leaves what it wrote.
  core::fs::FileStatus partly_written(const stdfs::path& p) const {
    // Leaves a stump on disk, so that the tests can see whether the exporter removes it after the
    // error.
    write_bytes(p, "half");
    return code();
  }
  Op op_;
  std::string suffix_;
  int error_;
};

TEST_F(ExportTest, SystemErrorsMapByMeaning) {
  using Op = FailingOps::Op;
  struct Case {
    Op op;
    const char* suffix;
    int error;
    std::string code;
  };
  // EACCES and EPERM both mean not_writable and ENOSPC and EDQUOT both mean disk_full, but a
  // read-only file system (EROFS) is passed on as io: with the system's text. ENOENT becomes
  // folder_missing even when it appears in the middle of an export.
  const std::vector<Case> cases = {
      {Op::Copy, "audio.wav.part", ENOSPC, "disk_full"},
      {Op::Copy, "audio.wav.part", EDQUOT, "disk_full"},
      {Op::Rename, "audio.wav.part", EACCES, "not_writable"},
      {Op::Rename, "video.mp4.part", EPERM, "not_writable"},
      {Op::Write, "transcript.json.part", EROFS, "io:" + std::string(std::strerror(EROFS))},
      {Op::Write, "meta.json.part", ENOENT, "folder_missing"},
      {Op::Rename, "meta.json.part", EIO, "io:" + std::string(std::strerror(EIO))},
      // codes that mean a full disk elsewhere, and something else here
      {Op::Rename, "audio.wav.part", ENOTEMPTY, "io:Directory not empty"},
      {Op::Copy, "audio.wav.part", ESRMNT, "io:" + std::string(std::strerror(ESRMNT))},
      {Op::Copy, "audio.wav.part", EHOSTDOWN, "io:" + std::string(std::strerror(EHOSTDOWN))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " " + std::strerror(c.error));
    stdfs::remove_all(root_ / "Parlevo");
    const FailingOps ops(c.op, c.suffix, c.error);
    EXPECT_EQ(error_of(run(request("rec-1", "Standup"), ops)), c.code);
    const stdfs::path dir = month_dir() / "Standup";
    // Only the failing step's temporary file goes; what came before stays.
    EXPECT_FALSE(stdfs::exists(dir / c.suffix));
    // The marker must outlive the failure, since it is what lets the next attempt recognise this
    // folder.
    EXPECT_TRUE(stdfs::exists(dir / ".parlevo-export-id"));
    // Audio is placed first, so a failure at any later file finds audio.wav already there; it may
    // be absent only when its own copy or rename failed.
    EXPECT_TRUE(stdfs::exists(dir / "audio.wav") || std::string(c.suffix) == "audio.wav.part");
  }
}

TEST_F(ExportTest, RootCheckErrorsMapByMeaning) {
  using Op = FailingOps::Op;
  struct Case {
    Op op;
    const char* suffix;
    int error;
    std::string code;
  };
  const std::vector<Case> cases = {
      {Op::CreateDirs, "Recordings", EROFS, "io:" + std::string(std::strerror(EROFS))},
      {Op::CreateDirs, "Recordings", EACCES, "not_writable"},
      {Op::Write, ".parlevo-write-test", ENOSPC, "disk_full"},
      {Op::Write, ".parlevo-write-test", EROFS, "io:" + std::string(std::strerror(EROFS))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " " + std::strerror(c.error));
    const FailingOps ops(c.op, c.suffix, c.error);
    EXPECT_EQ(error_of(check_folder(root_.string(), ops)), c.code);
    // An export begins with the same root check, so it has to report the same code as the check on
    // its own.
    EXPECT_EQ(error_of(run(request(), ops)), c.code);
    // In the two Write cases half a test file was written before the error; it must be gone as
    // well.
    EXPECT_FALSE(stdfs::exists(root_ / "Parlevo" / "Recordings" / ".parlevo-write-test"));
  }
}

// The first attempt leaves a folder with a marker and no meta.json. Without the marker's id the
// folder would count as taken, and the retry would end up in "Standup (2)".
TEST_F(ExportTest, FailedExportIsPickedUpAgainByItsMarker) {
  const FailingOps full(FailingOps::Op::Copy, "audio.wav.part", ENOSPC);
  EXPECT_EQ(error_of(run(request("rec-1", "Standup"), full)), "disk_full");
  const auto retry = run(request("rec-1", "Standup"));
  ASSERT_EQ(error_of(retry), std::nullopt);
  EXPECT_EQ(retry->dir, month_dir() / "Standup");
  EXPECT_EQ(names_in(retry->dir), (std::set<std::string>{"audio.wav", "video.mp4", "transcript.json", "meta.json"}));
}

// A real full disk: a small tmpfs as the export root, mounted in a private
// mount namespace of a child process (skipped where that is not allowed).
TEST_F(ExportTest, FullDiskKeepsTheMarkerAndTheRetryReusesTheFolder) {
  // 512 KB cannot fit into the 128 KB file system mounted below. Both sources are written before
  // the fork and lie outside the mounted folder, so the child can still read them.
  std::string big(512 * 1024, 'a');
  write_bytes(recordings_ / "big.wav", big);
  write_bytes(recordings_ / "small.wav", "small");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The namespace is split off first and its mounts are made private, so that the tmpfs is not
    // seen by the parent and disappears with the child. Exit code 77 reports that one of these
    // steps was not allowed.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=128k") != 0)
      ::_exit(77);
    ExportRequest r = request("rec-1", "Standup");
    // Without a video, audio is the only large file and the point of failure is certain.
    r.video_path.reset();
    r.audio_path = (recordings_ / "big.wav").string();
    const auto full = export_recording(r, allowed_sources());
    if (full || full.error() != "disk_full") ::_exit(1);
    const stdfs::path dir = month_dir() / "Standup";
    if (stdfs::exists(dir / "audio.wav.part") || stdfs::exists(dir / "audio.wav")) ::_exit(2);
    if (read_bytes(dir / ".parlevo-export-id") != "rec-1") ::_exit(3);
    // The same id with a source small enough to fit: the retry has to find the folder by its
    // marker, finish it and remove the marker.
    r.audio_path = (recordings_ / "small.wav").string();
    const auto retry = export_recording(r, allowed_sources());
    if (!retry || retry->dir != dir || stdfs::exists(dir / ".parlevo-export-id")) ::_exit(4);
    if (read_bytes(dir / "audio.wav") != "small") ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A machine that forbids the mount says nothing about the exporter, so the test is skipped and
  // not failed.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs mount here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not disk_full, 2: a copy left, 3: marker lost, 4: retry elsewhere, "
                                       "5: retry copied the wrong audio";
}

TEST(ExportRequests, ReadAsObjectOrArray) {
  // A null videoPath reads as no video, and a key that is not known is ignored.
  const nlohmann::json object = {
      {"root", "/r"},         {"month", "2025-03"},    {"folder", "F"},   {"id", "i"},   {"audioPath", "/a.wav"},
      {"videoPath", nullptr}, {"transcriptJson", "t"}, {"metaJson", "m"}, {"unknown", 1}};
  const ExportRequest r = read_export_request(object).value();
  EXPECT_EQ(r.root, "/r");
  EXPECT_EQ(r.audio_path, "/a.wav");
  EXPECT_FALSE(r.video_path);
  EXPECT_EQ(r.meta_json, "m");
  // In an array the position replaces the key, in the order root, month, folder, id, audio, video,
  // transcript, meta.
  const ExportRequest a =
      read_export_request(nlohmann::json::array({"/r", "2025-03", "F", "i", "/a.wav", "/v.mp4", "t", "m"})).value();
  EXPECT_EQ(a.video_path, "/v.mp4");
  EXPECT_EQ(a.transcript_json, "t");
  const AddVideoRequest v = read_add_video_request(nlohmann::json::array({"/r", "/d", "/v.mp4", "m"})).value();
  EXPECT_EQ(v.dir, "/d");
  // An array with entries missing, or a value of the wrong type such as a number for a path, gives
  // an error instead of a half-filled request.
  EXPECT_FALSE(read_export_request(nlohmann::json::array({"/r", "2025-03"})).ok());
  EXPECT_FALSE(read_add_video_request({{"root", "/r"}, {"dir", "/d"}, {"videoPath", 3}, {"metaJson", "m"}}).ok());
}

}  // namespace
}  // namespace parlevo::recording_export

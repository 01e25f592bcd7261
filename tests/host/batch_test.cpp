// tavrin batch end to end: the built program on generated clips, on this
// machine and on a one-node Slurm cluster the test starts itself.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/live_peers.h"
#include "tests/support/shell.h"
#include "tests/support/slurm_cluster.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using test::CommandResult;
using test::ReadText;
using test::Shell;
using test::WriteText;
using namespace std::chrono_literals;

// Frame width and height of the generated clips, in pixels.
constexpr int kW = 64, kH = 48;

std::string Tavrin() { return TAVRIN_BIN; }

// A Y4M clip whose bytes depend on seed.
void WriteClip(const std::string& path, int seed, int frames = 12) {
  // A Y4M stream header: 25 frames a second, progressive, square pixels and 4:2:0 chroma.
  std::string y4m = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420jpeg\n";
  for (int f = 0; f < frames; ++f) {
    y4m += "FRAME\n";
    // A 4:2:0 frame holds a full luma plane and two quarter-size chroma planes, 64*48*3/2 = 4608
    // bytes. Each byte mixes i, f and seed and keeps the low 8 bits, so seeds give different clips
    // and frames differ by f*7.
    for (int i = 0; i < kW * kH * 3 / 2; ++i) y4m += static_cast<char>((i * (seed + 3) + f * 7 + seed * 31) & 0xFF);
  }
  WriteText(path, y4m);
}

// Every file under folder by its path from there, hidden ones included.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads make a missing folder give an empty list instead of throwing, and the
  // walk stops at the first error.
  for (stdfs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(stdfs::relative(it->path(), folder).string());
  }
  // Names are sorted so that two folders compare equal whatever order the directory gives.
  std::sort(names.begin(), names.end());
  return names;
}

bool AnyBatchLeftover(const std::string& folder) {
  for (const std::string& f : FilesUnder(folder)) {
    // Either marker anywhere in the relative path counts as a temporary file of a job that was
    // writing.
    if (f.find("tavrin-batch-") != std::string::npos || f.find(".part") != std::string::npos) return true;
  }
  return false;
}

// The eight jobs: different titles, corners and template fields; line 6
// (the fifth job) reads a broken clip.
struct Library {
  explicit Library(const std::string& folder) : dir(folder) {
    stdfs::create_directories(dir + "/titles");
    // Pixel data for two title images of different sizes and values, so jobs that use a and b give
    // different outputs.
    std::vector<std::uint32_t> a(16 * 8), b(12 * 12);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0xA0000000u | static_cast<std::uint32_t>(i * 0x030507);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x0A0100);
    test::WriteBytes(dir + "/titles/a.tga", test::MakeTarga32(16, 8, a));
    test::WriteBytes(dir + "/titles/b.tga", test::MakeTarga32(12, 12, b));
    stdfs::copy_file(std::string(VT_TEMPLATES_DIR) + "/corner-bug.svg", dir + "/titles/bug.svg",
                     stdfs::copy_options::overwrite_existing);
    for (int i = 1; i <= 8; ++i) {
      if (i == 5) {
        WriteText(dir + "/clips/clip5.y4m", "YUV4MPEG2 this is no video\n");
      } else {
        WriteClip(dir + "/clips/clip" + std::to_string(i) + ".y4m", i);
      }
    }
    // The two field columns each give a "--field". Empty cells give no flag, and the comma in job
    // 6's field is why that cell is quoted.
    WriteText(dir + "/jobs.csv",
              "input,output,title,corner,field,field,fade-in\n"
              "clips/clip1.y4m,out/clip1.y4m,titles/a.tga,top-left,,,\n"
              "clips/clip2.y4m,out/clip2.y4m,titles/b.tga,bottom-right,,,0.2\n"
              "clips/clip3.y4m,out/clip3.mp4,titles/a.tga,top-right,,,\n"
              "clips/clip4.y4m,out/clip4.y4m,titles/bug.svg,top-left,channel=Four,badge=4,\n"
              "clips/clip5.y4m,out/clip5.y4m,titles/a.tga,,,,\n"
              "clips/clip6.y4m,out/sub/clip6.y4m,titles/bug.svg,bottom-left,\"channel=Six, with a comma\",badge=6,\n"
              "clips/clip7.y4m,out/clip7.mp4,titles/b.tga,,,,0.1\n"
              "clips/clip8.y4m,out/clip8.y4m,titles/a.tga,bottom-left,,,\n");
  }
  std::string dir;
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is pointed into this test's folder so that "register" and every batch use the
    // same private one.
    setenv("VORDIC_REGISTRY", dir_.Path("registry/registry.db").c_str(), 1);
    stdfs::create_directories(dir_.Path("registry"));
    stdfs::permissions(dir_.Path("registry"), stdfs::perms::owner_all);
    // Every test in the fixture relies on this registration having succeeded.
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
  }
  // The variable is unset so later tests do not inherit this test's registry.
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }

  CommandResult RunBatch(const std::string& folder, const std::string& flags) {
    // The command changes into the folder first, so the list's relative paths and report.json
    // resolve there.
    return Shell("cd " + test::ShellQuote(folder) + " && " + Tavrin() + " batch jobs.csv --report report.json " + flags);
  }

  // The batch in folder, as a child whose signals and end the test controls.
  static void StartBatch(test::PeerProcess& batch, const std::string& folder, const std::string& flags) {
    std::string why;
    // exec replaces the shell with tavrin, so the pid that gets SIGINT is the batch itself and not
    // sh.
    ASSERT_TRUE(batch.Start({"sh", "-c", "cd " + test::ShellQuote(folder) + " && exec " + Tavrin() +
                                             " batch jobs.csv --report report.json " + flags},
                            folder + "/batch.log", &why))
        << why;
  }

  // nlohmann's parse throws when the report is missing or not JSON.
  static json Report(const std::string& folder) { return json::parse(ReadText(folder + "/report.json")); }

  static std::vector<std::string> Statuses(const json& report) {
    std::vector<std::string> s;
    for (const json& j : report["jobs"]) s.push_back(j["status"]);
    return s;
  }

  test::TempDir dir_;
};

// The job's output as tavrin run itself writes it, for the batch's to match.
std::vector<std::uint8_t> DirectRun(const std::string& folder, const std::string& args, const std::string& out) {
  // Runs from the same folder with the same words the list gives, so relative paths resolve the
  // same way and the bytes can be compared with the batch's output.
  const CommandResult r =
      Shell("cd " + test::ShellQuote(folder) + " && " + Tavrin() + " run --quiet --output " + test::ShellQuote(out) + " " + args);
  EXPECT_EQ(r.status, 0) << r.out;
  return test::ReadBytes(folder + "/" + out);
}

TEST_F(Batch, RunsEveryJobRecordsThemAndSkipsWhatIsDoneWhenRunAgain) {
  const Library lib(dir_.Path("lib"));
  const CommandResult first = RunBatch(lib.dir, "--jobs 2");
  // Status 1 because one of the eight jobs fails, even though the others finish.
  EXPECT_EQ(first.status, 1) << first.out;
  ASSERT_TRUE(stdfs::exists(lib.dir + "/report.json")) << first.out;
  json report = Report(lib.dir);
  const std::vector<std::string> sevenDone = {"done", "done", "done", "done", "failed", "done", "done", "done"};
  EXPECT_EQ(Statuses(report), sevenDone) << first.out;
  EXPECT_EQ(report["done"], 7);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["jobs"][4]["line"], 6);
  EXPECT_NE(report["jobs"][4]["reason"].get<std::string>().find("clips/clip5.y4m"), std::string::npos)
      << report["jobs"][4]["reason"];
  // The table names the failed job and its reason on the same line.
  EXPECT_NE(first.out.find("6      failed    out/clip5.y4m"), std::string::npos) << first.out;
  // The failed job leaves neither an output nor a temporary file behind.
  EXPECT_FALSE(stdfs::exists(lib.dir + "/out/clip5.y4m"));
  EXPECT_FALSE(AnyBatchLeftover(lib.dir + "/out"));

  // Each output is what tavrin run makes of the same words in the list's folder.
  EXPECT_EQ(test::ReadBytes(lib.dir + "/out/clip1.y4m"),
            DirectRun(lib.dir, "--input clips/clip1.y4m --title titles/a.tga --corner top-left", "direct1.y4m"));
  EXPECT_EQ(test::ReadBytes(lib.dir + "/out/sub/clip6.y4m"),
            DirectRun(lib.dir,
                      "--input clips/clip6.y4m --title titles/bug.svg --corner bottom-left --field "
                      "'channel=Six, with a comma' --field badge=6",
                      "direct6.y4m"));
  EXPECT_EQ(test::ReadBytes(lib.dir + "/out/clip7.mp4"),
            DirectRun(lib.dir, "--input clips/clip7.y4m --title titles/b.tga --fade-in 0.1", "direct7.mp4"));
  const std::string journal = ReadText(lib.dir + "/jobs.csv.journal");
  // Eight lines for eight jobs, the failed one included, yet the next run still tries that job
  // again.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 8) << journal;

  // Again: what is done is skipped, the failed job is tried again (and fails again).
  const CommandResult second = RunBatch(lib.dir, "");
  // The second run omits "--jobs".
  EXPECT_EQ(second.status, 1) << second.out;
  report = Report(lib.dir);
  EXPECT_EQ(Statuses(report),
            (std::vector<std::string>{"skipped", "skipped", "skipped", "skipped", "failed", "skipped", "skipped",
                                      "skipped"}));
  EXPECT_NE(second.out.find("1 of 8 jobs to run"), std::string::npos) << second.out;
  // Neither skipped jobs nor a job that fails again change the journal.
  EXPECT_EQ(ReadText(lib.dir + "/jobs.csv.journal"), journal);

  // A mended input and a changed one are run; the changed job's output, this
  // batch's own, is replaced; a touched file with the same bytes is not a change.
  WriteClip(lib.dir + "/clips/clip5.y4m", 5);
  WriteClip(lib.dir + "/clips/clip3.y4m", 33);
  stdfs::last_write_time(lib.dir + "/clips/clip2.y4m", stdfs::file_time_type::clock::now());
  const auto before3 = test::ReadBytes(lib.dir + "/out/clip3.mp4");
  const CommandResult third = RunBatch(lib.dir, "");
  EXPECT_EQ(third.status, 0) << third.out;
  report = Report(lib.dir);
  EXPECT_EQ(Statuses(report),
            (std::vector<std::string>{"skipped", "skipped", "done", "skipped", "done", "skipped", "skipped",
                                      "skipped"}));
  EXPECT_NE(test::ReadBytes(lib.dir + "/out/clip3.mp4"), before3);
  EXPECT_EQ(test::ReadBytes(lib.dir + "/out/clip3.mp4"),
            DirectRun(lib.dir, "--input clips/clip3.y4m --title titles/a.tga --corner top-right", "direct3.mp4"));

  // A title that changes is a change of every job that shows it.
  test::WriteBytes(lib.dir + "/titles/b.tga", test::MakeTarga32(4, 4, std::vector<std::uint32_t>(16, 0xFFFF0000u)));
  EXPECT_EQ(RunBatch(lib.dir, "").status, 0);
  EXPECT_EQ(Statuses(Report(lib.dir)),
            (std::vector<std::string>{"skipped", "done", "skipped", "skipped", "skipped", "skipped", "done",
                                      "skipped"}));
}

TEST_F(Batch, AnOutputThatIsNotTheBatchsOwnIsLeftAloneUnlessToldToReplaceIt) {
  const std::string dir = dir_.Path("own");
  WriteClip(dir + "/a.y4m", 1);
  WriteText(dir + "/jobs.csv", "input,output\na.y4m,out.y4m\n");
  // A file the batch did not make sits at the output path.
  WriteText(dir + "/out.y4m", "someone else's file");
  const CommandResult refused = RunBatch(dir, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(ReadText(dir + "/out.y4m"), "someone else's file");
  EXPECT_NE(Report(dir)["jobs"][0]["reason"].get<std::string>().find("-y"), std::string::npos) << refused.out;
  // "-y" lets the batch replace that file.
  EXPECT_EQ(RunBatch(dir, "-y").status, 0);
  EXPECT_NE(ReadText(dir + "/out.y4m"), "someone else's file");
  EXPECT_EQ(Statuses(Report(dir)), std::vector<std::string>{"done"});
}

TEST_F(Batch, BadListsAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::string list;
    std::string said;
  };
  // A row valid against the "input,output,corner" header.
  const std::string good = "a.y4m,out/a.y4m,top-left\n";
  const Case cases[] = {
      {"no output column", "input,corner\na.y4m,top-left\n", "jobs.csv:1:"},
      {"a bad flag on line 5",
       "input,output,corner\n" + good + "a.y4m,out/b.y4m,top-left\na.y4m,out/c.y4m,top-left\na.y4m,out/d.y4m,middle\n",
       "jobs.csv:5:"},
      {"a duplicate output", "input,output,corner\n" + good + "a.y4m,out/b.y4m,\na.y4m,out/./a.y4m,\n",
       "jobs.csv:4:"},
  };
  for (const Case& c : cases) {
    const std::string dir = dir_.Path(std::string("bad-") + c.name);
    WriteClip(dir + "/a.y4m", 1);
    WriteText(dir + "/jobs.csv", c.list);
    const CommandResult r = RunBatch(dir, "");
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.name << ": " << r.out;
    // A refused list creates no output folder, journal or report.
    EXPECT_FALSE(stdfs::exists(dir + "/out")) << c.name;
    EXPECT_FALSE(stdfs::exists(dir + "/jobs.csv.journal")) << c.name;
    EXPECT_FALSE(stdfs::exists(dir + "/report.json")) << c.name;
  }
  // The command line's own mistakes are usage errors.
  EXPECT_EQ(Shell(Tavrin() + " batch").status, 2);
  EXPECT_EQ(Shell(Tavrin() + " batch a.csv --jobs 0").status, 2);
  EXPECT_EQ(Shell(Tavrin() + " batch a.csv --chunk 4").status, 2);
}

// A batch stopped by Ctrl+C: once finishes what runs and starts nothing more;
// twice cancels what runs, which leaves no output and no trace of one.
TEST_F(Batch, CtrlCFinishesOrCancelsCleanly) {
  for (const int signals : {1, 2}) {
    const std::string dir = dir_.Path("stop" + std::to_string(signals));
    // 125 frames at the clip's own pace: five seconds a job.
    WriteClip(dir + "/slow1.y4m", 1, 125);
    WriteClip(dir + "/slow2.y4m", 2, 125);
    WriteText(dir + "/jobs.csv", "input,output,realtime\nslow1.y4m,out/one.y4m,yes\nslow2.y4m,out/two.y4m,yes\n");
    test::PeerProcess batch;
    // StartBatch's ASSERT returns only from that helper, so the wrapper is what stops the test
    // when the start fails.
    ASSERT_NO_FATAL_FAILURE(StartBatch(batch, dir, "--jobs 1"));
    // The first job is writing once its hidden file is there.
    ASSERT_TRUE(test::WaitUntil([&] { return AnyBatchLeftover(dir + "/out"); }, 60s)) << batch.Log();
    for (int s = 0; s < signals; ++s) {
      kill(batch.pid(), SIGINT);
      // Standard signals of one kind do not queue, so the pause lets the batch handle the first
      // SIGINT before the second arrives.
      usleep(100 * 1000);
    }
    int status = -1;
    ASSERT_TRUE(batch.Wait(60s, &status)) << batch.Log();
    // 130 is 128 plus SIGINT's number 2, the usual exit status for an interrupt.
    EXPECT_EQ(status, 130) << batch.Log();
    const json report = Report(dir);
    // With one signal the running job finishes and the second never starts. With two signals both
    // jobs are cancelled.
    EXPECT_EQ(Statuses(report), (std::vector<std::string>{signals == 1 ? "done" : "cancelled", "cancelled"}))
        << batch.Log();
    EXPECT_EQ(stdfs::exists(dir + "/out/one.y4m"), signals == 1);
    EXPECT_FALSE(stdfs::exists(dir + "/out/two.y4m"));
    EXPECT_FALSE(AnyBatchLeftover(dir + "/out")) << batch.Log();
    // Only what finished is in the journal.
    const std::string journal = ReadText(dir + "/jobs.csv.journal");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), signals == 1 ? 1 : 0) << journal;
  }
}

class BatchOnSlurm : public Batch {
 protected:
  void SetUp() override {
    std::string why;
    // Without a usable Slurm the test is skipped, not failed.
    if (!test::SlurmCluster::Available(&why)) GTEST_SKIP() << why;
    Batch::SetUp();
    // The cluster starts after the base SetUp has registered.
    ASSERT_TRUE(cluster_.Start(&why)) << why;
    // The cluster's variables are exported so the batch's Slurm commands reach this cluster, and
    // each name is kept so TearDown can unset it.
    for (const std::string& kv : cluster_.Environment()) {
      const std::size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
      set_.push_back(kv.substr(0, eq));
    }
  }
  void TearDown() override {
    // The cluster stops before its variables are unset and the base TearDown runs.
    cluster_.Stop();
    for (const std::string& k : set_) unsetenv(k.c_str());
    Batch::TearDown();
  }

  // Whether any process but this one still runs with folder in its command line.
  static bool AnyProcessIn(const std::string& folder) {
    std::error_code ec;
    // Only numeric entries of /proc are processes, and this test's own pid is skipped.
    for (stdfs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string pid = it->path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
      std::string cmdline = ReadText(it->path().string() + "/cmdline");
      // Arguments in cmdline are separated by NUL, so they are joined with spaces before the
      // search. The trailing "/" keeps a sibling folder whose name only starts the same from
      // matching.
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(folder + "/") != std::string::npos) return true;
    }
    return false;
  }

  test::SlurmCluster cluster_;
  std::vector<std::string> set_;
};

TEST_F(BatchOnSlurm, TheSameBatchGivesTheSameOutputsJournalAndReport) {
  // Two copies of the same library, one run locally with two workers and one as a Slurm array in
  // chunks of 3.
  const Library here(dir_.Path("here")), there(dir_.Path("there"));
  const CommandResult local = RunBatch(here.dir, "--jobs 2");
  const CommandResult slurm = RunBatch(there.dir, "--engine slurm --chunk 3 --cpus-per-task 1 --time 10");
  EXPECT_EQ(local.status, 1) << local.out;
  EXPECT_EQ(slurm.status, 1) << slurm.out;
  EXPECT_NE(slurm.out.find("Slurm array"), std::string::npos) << slurm.out;
  for (const std::string name : {"jobs.csv.journal", "report.json"}) {
    // Journal and report must match byte for byte across the two folders and engines, so neither
    // may hold anything that differs between them.
    EXPECT_EQ(ReadText(here.dir + "/" + name), ReadText(there.dir + "/" + name)) << name;
  }
  const std::vector<std::string> outputs = FilesUnder(here.dir + "/out");
  // Seven outputs, because clip 5 fails in both runs.
  ASSERT_EQ(outputs.size(), 7u);
  EXPECT_EQ(FilesUnder(there.dir + "/out"), outputs);
  for (const std::string& o : outputs) {
    EXPECT_EQ(test::ReadBytes(here.dir + "/out/" + o), test::ReadBytes(there.dir + "/out/" + o)) << o;
  }
  // Once done, the work folder beside the list is gone, and a run again submits nothing.
  EXPECT_FALSE(stdfs::exists(there.dir + "/jobs.csv.slurm"));
  // Mending clip 5 leaves exactly one job to submit, and every job then succeeds, so the status is
  // 0.
  WriteClip(there.dir + "/clips/clip5.y4m", 5);
  const CommandResult again = RunBatch(there.dir, "--engine slurm");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(Statuses(Report(there.dir)),
            (std::vector<std::string>{"skipped", "skipped", "skipped", "skipped", "done", "skipped", "skipped",
                                      "skipped"}));
}

// Nothing is submitted for a job the nodes could not read, nor when sbatch
// refuses what it is told; nothing is recorded either.
TEST_F(BatchOnSlurm, WhatCannotBeSubmittedIsSaidAndNothingRuns) {
  struct Case {
    const char* name;
    std::string list, flags, said;
  };
  const Case cases[] = {
      {"a missing input", "input,output\na.y4m,out/a.y4m\nmissing.y4m,out/b.y4m\n", "",
       "jobs.csv:3: '"},
      {"a partition the cluster lacks", "input,output\na.y4m,out/a.y4m\n", "--partition nosuch",
       "sbatch refused the batch"},
  };
  for (const Case& c : cases) {
    const std::string dir = dir_.Path(std::string("refused-") + c.name);
    WriteClip(dir + "/a.y4m", 1);
    WriteText(dir + "/jobs.csv", c.list);
    const CommandResult r = RunBatch(dir, "--engine slurm " + c.flags);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.name << ": " << r.out;
    // No Slurm job in any state exists on the cluster, so nothing was submitted.
    EXPECT_EQ(cluster_.Command("squeue -h -t all").out, "") << c.name;
    EXPECT_FALSE(stdfs::exists(dir + "/out/a.y4m")) << c.name;
    EXPECT_FALSE(stdfs::exists(dir + "/jobs.csv.journal")) << c.name;
  }
}

// The array's task for this job line, as squeue names it ("ID_TASK").
std::string TaskOf(test::SlurmCluster& cluster) {
  // "-r" lists each array task on its own line. The first word is taken, and the result is empty
  // when no task runs.
  const CommandResult r = cluster.Command("squeue -h -r -t running -o %i");
  std::istringstream lines(r.out);
  std::string first;
  lines >> first;
  return first;
}

TEST_F(BatchOnSlurm, ATaskKilledMidRunIsSubmittedAgain) {
  const std::string dir = dir_.Path("killed");
  WriteClip(dir + "/slow.y4m", 1, 125);
  WriteText(dir + "/jobs.csv", "input,output,realtime\nslow.y4m,out/slow.y4m,yes\n");
  test::PeerProcess batch;
  ASSERT_NO_FATAL_FAILURE(StartBatch(batch, dir, "--engine slurm"));
  // Running once its run has said how far it is.
  const std::string progress = dir + "/jobs.csv.slurm/r1/progress-2";
  // The wait also needs squeue to show a running task, so there is a task to cancel.
  ASSERT_TRUE(test::WaitUntil([&] { return stdfs::exists(progress) && !TaskOf(cluster_).empty(); }, 120s))
      << batch.Log();
  const std::string task = TaskOf(cluster_);
  // Only the task is cancelled, so the batch itself keeps running.
  const CommandResult killed = cluster_.Command("scancel " + task);
  ASSERT_EQ(killed.status, 0) << killed.out;
  int status = -1;
  ASSERT_TRUE(batch.Wait(180s, &status)) << batch.Log();
  // After the task is submitted again, the job finishes and the batch exits with 0.
  EXPECT_EQ(status, 0) << batch.Log();
  EXPECT_NE(batch.Log().find("submitting it again"), std::string::npos) << batch.Log();
  EXPECT_EQ(Statuses(Report(dir)), std::vector<std::string>{"done"});
  // The output matches a direct run, so nothing of the killed attempt is left in it.
  EXPECT_EQ(test::ReadBytes(dir + "/out/slow.y4m"),
            DirectRun(dir, "--input slow.y4m", "direct.y4m"));
  EXPECT_FALSE(AnyBatchLeftover(dir + "/out"));
}

TEST_F(BatchOnSlurm, CtrlCCancelsTheArrayAndLeavesNothingRunning) {
  const std::string dir = dir_.Path("cancel");
  WriteClip(dir + "/slow1.y4m", 1, 125);
  WriteClip(dir + "/slow2.y4m", 2, 125);
  WriteText(dir + "/jobs.csv", "input,output,realtime\nslow1.y4m,out/one.y4m,yes\nslow2.y4m,out/two.y4m,yes\n");
  test::PeerProcess batch;
  ASSERT_NO_FATAL_FAILURE(StartBatch(batch, dir, "--engine slurm --cpus-per-task 1"));
  ASSERT_TRUE(test::WaitUntil([&] { return stdfs::exists(dir + "/jobs.csv.slurm/r1/progress-2"); }, 120s))
      << batch.Log();
  // Here a single SIGINT is enough to cancel both jobs, unlike the local case, where one lets the
  // running job finish.
  kill(batch.pid(), SIGINT);
  int status = -1;
  ASSERT_TRUE(batch.Wait(120s, &status)) << batch.Log();
  EXPECT_EQ(status, 130) << batch.Log();
  // No job is left pending, running or completing.
  EXPECT_EQ(cluster_.Command("squeue -h -t pending,running,completing").out, "");
  // No process started for the batch still runs with this folder in its command line.
  EXPECT_FALSE(AnyProcessIn(dir)) << Shell("ps -ef").out;
  EXPECT_FALSE(stdfs::exists(dir + "/out/one.y4m"));
  EXPECT_FALSE(AnyBatchLeftover(dir + "/out")) << batch.Log();
  EXPECT_EQ(Statuses(Report(dir)), (std::vector<std::string>{"cancelled", "cancelled"}));
}

}  // namespace
}  // namespace vordic

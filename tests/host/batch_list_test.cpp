// Job lists of a batch, CSV and JSON lines, written by the test into a
// scratch folder and read back as jobs or refused with the file and line.

#include "host/batch_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Parent folders are made first so fixtures under "in/" or "art/" can be written, and binary mode
// keeps the BOM and CRLF bytes exactly as given. A failed ASSERT here returns only from this
// helper, and the calling test goes on.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Gives the absolute path the reader is expected to report. dir.Path(name) is normalized
// lexically, so "." and ".." steps drop out without touching the disk: "src/b.mp4" stands for the
// input written as "elsewhere/../src/b.mp4".
std::string Abs(const TempDir& dir, const std::string& name) {
  return fs::path(dir.Path(name)).lexically_normal().string();
}

// The files every good list below names, so that a flag that reads its file
// while the list is checked (--cues) finds it.
void WriteFixtures(const TempDir& dir) { WriteText(dir.Path("cues.txt"), "1s:remove\n"); }

// The jobs both good lists describe, relative to dir.
std::vector<BatchJob> ExpectedJobs(const TempDir& dir) {
  BatchJob a;
  a.line = 2;
  a.input = "in/a.mp4";
  a.output = "out/a.mp4";
  // A switch set to yes or true becomes a bare "--strict" with no value. The field value keeps its
  // comma because the cell or JSON string holds it whole.
  a.flags = {"--title",  "logo.png",         "--title", "lower \"third\".png",    "--strict", "--quality", "23",
             "--field",  "name=Anna, Mayor", "--cue",   "2s:apply:art/logo2.png", "--cues",   "cues.txt",  "--corner",
             "top-right"};
  a.inputPath = Abs(dir, "in/a.mp4");
  a.outputPath = Abs(dir, "out/a.mp4");
  a.files = {Abs(dir, "logo.png"), Abs(dir, "lower \"third\".png"), Abs(dir, "art/logo2.png"), Abs(dir, "cues.txt")};
  // Job b keeps input and output as written, "./" and ".." included. inputPath and outputPath are
  // the normalized forms. Job b sets no files, so its cue "0:apply:0" is expected to name none.
  BatchJob b;
  b.line = 3;
  b.input = dir.Path("elsewhere/../src/b.mp4");
  b.output = "./out/sub/../b.mkv";
  // The encoder option carries a real line end, which comes from a quoted CSV cell or a JSON "\n"
  // escape.
  b.flags = {"--cue", "0:apply:0", "--encoder-option", "x264-params=keyint=60:\nmin-keyint=30"};
  b.inputPath = Abs(dir, "src/b.mp4");
  b.outputPath = Abs(dir, "out/b.mkv");
  return {a, b};
}

// The comparison goes field by field so that a failure names the field that differs, and
// SCOPED_TRACE names the job index. Sizes are asserted first, so the loop never reads past want.
void ExpectSameJobs(const std::vector<BatchJob>& got, const std::vector<BatchJob>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    EXPECT_EQ(got[i].line, want[i].line);
    EXPECT_EQ(got[i].input, want[i].input);
    EXPECT_EQ(got[i].output, want[i].output);
    EXPECT_EQ(got[i].flags, want[i].flags);
    EXPECT_EQ(got[i].inputPath, want[i].inputPath);
    EXPECT_EQ(got[i].outputPath, want[i].outputPath);
    EXPECT_EQ(got[i].files, want[i].files);
  }
}

TEST(BatchList, ReadsCsvWithQuotingRepeatsSwitchesAndPaths) {
  TempDir dir;
  WriteFixtures(dir);
  // "sub" must exist so the path "sub/../jobs.csv" resolves when the file is opened.
  fs::create_directories(dir.Path("sub"));
  // A BOM, CRLF line ends, a doubled quote, a comma and a line end inside
  // quoted cells, the title column twice (once with its dashes), a switch
  // left out and an empty cell that gives no flag.
  const std::string csv =
      "\xEF\xBB\xBFinput,output,title,--title,strict,quality,field,cue,cues,corner,encoder-option\r\n"
      "in/a.mp4,out/a.mp4,logo.png,\"lower \"\"third\"\".png\",yes,23,\"name=Anna, Mayor\","
      "2s:apply:art/logo2.png,cues.txt,top-right,\r\n"
      "\r\n" +
      dir.Path("elsewhere/../src/b.mp4") +
      ",./out/sub/../b.mkv,,,no,,,0:apply:0,,,\"x264-params=keyint=60:\nmin-keyint=30\"\r\n";
  // Lines 3 and 4: the second job starts after a blank line.
  WriteText(dir.Path("jobs.csv"), csv);
  BatchList list;
  std::string why;
  // The list is opened through "sub/../jobs.csv" to show that list.path keeps the name as given,
  // while list.folder is the normalized parent.
  ASSERT_TRUE(ReadBatchList(dir.Path("sub/../jobs.csv"), list, &why)) << why;
  EXPECT_EQ(list.path, dir.Path("sub/../jobs.csv"));
  EXPECT_EQ(list.folder, fs::path(dir.Path("jobs.csv")).parent_path().lexically_normal().string());
  std::vector<BatchJob> want = ExpectedJobs(dir);
  want[1].line = 4;
  ExpectSameJobs(list.jobs, want);
}

TEST(BatchList, JsonLinesGiveTheSameJobs) {
  TempDir dir;
  WriteFixtures(dir);
  const std::string json =
      "# the same jobs as the CSV\n"
      R"({"input":"in/a.mp4","output":"out/a.mp4","title":["logo.png","lower \"third\".png"],"--strict":true,)"
      R"("quality":23,"field":{"name":"Anna, Mayor"},"cue":"2s:apply:art/logo2.png","cues":"cues.txt",)"
      R"("corner":"top-right"})"
      "\n"
      R"({"input":")" +
      dir.Path("elsewhere/../src/b.mp4") +
      R"(","output":"./out/sub/../b.mkv","strict":false,"cue":["0:apply:0"],)"
      R"("encoder-option":"x264-params=keyint=60:\nmin-keyint=30"})"
      "\n\n";
  WriteText(dir.Path("jobs.jsonl"), json);
  BatchList list;
  std::string why;
  ASSERT_TRUE(ReadBatchList(dir.Path("jobs.jsonl"), list, &why)) << why;
  ExpectSameJobs(list.jobs, ExpectedJobs(dir));
}

// Field keys come out in file order, "role" before "name", not sorted. Numbers keep their text:
// 1.5 gives "1.5" and 0 gives "0". Both 1 and "yes" turn a switch on as a bare flag. None of these
// flags names a file, so files stays empty.
TEST(BatchList, JsonFieldObjectKeepsItsOrderAndNumbersTheirText) {
  TempDir dir;
  WriteText(dir.Path("jobs.jsonl"),
            R"({"input":"a.mp4","output":"b.mp4","field":{"role":"Mayor","name":"Anna"},"fade-in":1.5,)"
            R"("quality":0,"realtime":1,"no-store":"yes"})"
            "\n");
  BatchList list;
  std::string why;
  ASSERT_TRUE(ReadBatchList(dir.Path("jobs.jsonl"), list, &why)) << why;
  ASSERT_EQ(list.jobs.size(), 1u);
  EXPECT_EQ(list.jobs[0].flags, (std::vector<std::string>{"--field", "role=Mayor", "--field", "name=Anna", "--fade-in",
                                                          "1.5", "--quality", "0", "--realtime", "--no-store"}));
  EXPECT_TRUE(list.jobs[0].files.empty());
}

// Says how a case's list file is made: written as text, created as a FIFO, made sparse past the
// size bound, or not made at all.
enum class Made { Regular, Fifo, Huge, Missing };

// The text field is written only for Regular. prefix is relative to the case's temporary folder,
// and word may appear anywhere in the message.
struct Refusal {
  const char* name;
  const char* file;
  std::string text;
  std::string prefix;  // what the message starts with: "jobs.csv:5: "
  std::string word;    // a word of the reason
  Made made = Made::Regular;
};

std::vector<Refusal> Refusals() {
  const std::string header = "input,output\n";
  // One byte past the per-cell bound.
  const std::string longCell(kMaxJobCellBytes + 1, 'x');
  std::string manyColumns = "input,output";
  // The loop adds kMaxJobColumns-1 title columns to the two named ones, one column past the bound.
  // With a bound of 4, i takes 0, 1 and 2, which gives 3 titles plus input and output, or 5
  // columns.
  for (std::size_t i = 0; i + 2 < kMaxJobColumns + 1; ++i) manyColumns += ",title";
  // One job past the bound, refused on its own line before any is checked.
  std::string manyJobs = header;
  for (std::size_t i = 0; i <= kMaxJobs; ++i)
    manyJobs += "a" + std::to_string(i) + ".mp4,b" + std::to_string(i) + ".mp4\n";
  const std::string pastLastJob = "jobs.csv:" + std::to_string(kMaxJobs + 2) + ": ";
  // The 100000 open brackets are never closed, yet the case expects "deep" rather than a parse
  // error, so the nesting must be refused while the line is read.
  std::string deep = R"({"input":"a.mp4","output":"b.mp4","title":)";
  deep += std::string(100000, '[');
  return {
      {"missing output column", "jobs.csv", "\n\ninput,title\na.mp4,t.png\n", "jobs.csv:3: ", "'output' column"},
      {"missing input column", "jobs.csv", "output\nb.mp4\n", "jobs.csv:1: ", "'input' column"},
      {"bad flag value on line 5", "jobs.csv",
       "input,output,corner\na1.mp4,o1.mp4,\na2.mp4,o2.mp4,top-left\n\na3.mp4,o3.mp4,middle\n",
       "jobs.csv:5: ", "--corner"},
      {"bad cue", "jobs.csv", "input,output,cue\na.mp4,b.mp4,soon:apply:t.png\n", "jobs.csv:2: ", "soon"},
      {"bad quality", "jobs.csv", "input,output,quality\na.mp4,b.mp4,101\n", "jobs.csv:2: ", "--quality"},
      {"missing cue list", "jobs.csv", "input,output,cues\na.mp4,b.mp4,nowhere.txt\n", "jobs.csv:2: ", "nowhere.txt"},
      {"unknown column", "jobs.csv", "input,output,colour\na.mp4,b.mp4,red\n", "jobs.csv:1: ", "colour"},
      {"empty column name", "jobs.csv", "input,output,\na.mp4,b.mp4,\n", "jobs.csv:1: ", "unknown column"},
      {"forbidden column", "jobs.csv", "input,output,progress\na.mp4,b.mp4,p.txt\n",
       "jobs.csv:1: ", "'progress' cannot be used in a batch"},
      {"forbidden --input column", "jobs.csv", "input,output,--input\na.mp4,b.mp4,c.mp4\n",
       "jobs.csv:1: ", "'input' column"},
      {"forbidden -y column", "jobs.csv", "input,output,-y\na.mp4,b.mp4,yes\n", "jobs.csv:1: ", "-y"},
      {"forbidden console key", "jobs.jsonl",
       "\n"
       R"({"input":"a.mp4","output":"b.mp4","console":"8080"})"
       "\n",
       "jobs.jsonl:2: ", "console"},
      {"a once-only column twice", "jobs.csv", "input,output,quality,quality\na.mp4,b.mp4,20,30\n",
       "jobs.csv:1: ", "twice"},
      {"duplicate output", "jobs.csv", header + "a.mp4,out/x.mp4\nb.mp4,out/y.mp4\nc.mp4,out/../out/x.mp4\n",
       "jobs.csv:4: ", "also line 2's"},
      {"output is another's input", "jobs.csv", header + "a.mp4,b.mp4\nb.mp4,c.mp4\n",
       "jobs.csv:2: ", "line 3's input"},
      {"output is its own input", "jobs.csv", header + "a.mp4,./a.mp4\n", "jobs.csv:2: ", "own input"},
      {"output is another's title", "jobs.csv", "input,output,title\na.mp4,b.mp4,t.png\nc.mp4,t.png,\n",
       "jobs.csv:3: ", "line 2's"},
      {"empty input cell", "jobs.csv", "input,output,quality\na.mp4,b.mp4,\n,c.mp4,20\n", "jobs.csv:3: ", "input"},
      {"empty output value", "jobs.jsonl",
       R"({"input":"a.mp4","output":""})"
       "\n",
       "jobs.jsonl:1: ", "output"},
      {"switch with a bad value", "jobs.csv", "input,output,strict\na.mp4,b.mp4,maybe\n", "jobs.csv:2: ", "maybe"},
      {"switch given a string in JSON", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4","strict":"maybe"})"
       "\n",
       "jobs.jsonl:1: ", "switch"},
      {"standard input", "jobs.csv", header + "-,b.mp4\n", "jobs.csv:2: ", "standard"},
      {"rtmp output", "jobs.csv", header + "a.mp4,rtmp://127.0.0.1/live/x\n", "jobs.csv:2: ", "URL"},
      {"srt input", "jobs.csv", header + "srt://127.0.0.1:9000,b.mp4\n", "jobs.csv:2: ", "URL"},
      {"file: output", "jobs.csv", header + "a.mp4,file:b.mp4\n", "jobs.csv:2: ", "URL"},
      {"pipe: output", "jobs.csv", header + "a.mp4,pipe:1\n", "jobs.csv:2: ", "URL"},
      {"too-deep JSON", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4","title":[["t.png"]]})"
       "\n",
       "jobs.jsonl:1: ", "deep"},
      {"very deep JSON", "jobs.jsonl", deep + "\n", "jobs.jsonl:1: ", "deep"},
      {"an object for a flag other than field", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4","title":{"a":"t.png"}})"
       "\n",
       "jobs.jsonl:1: ", "object"},
      {"null", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4","quality":null})"
       "\n",
       "jobs.jsonl:1: ", "quality"},
      {"an array for a once-only flag", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4","quality":[1,2]})"
       "\n",
       "jobs.jsonl:1: ", "once"},
      {"unknown key on line 3", "jobs.jsonl",
       "# jobs\n"
       R"({"input":"a.mp4","output":"b.mp4"})"
       "\n"
       R"({"input":"c.mp4","output":"d.mp4","colour":"red"})",
       "jobs.jsonl:3: ", "colour"},
      {"missing output key", "jobs.jsonl",
       R"({"input":"a.mp4"})"
       "\n",
       "jobs.jsonl:1: ", "output"},
      {"not JSON", "jobs.jsonl",
       R"({"input":"a.mp4","output":)"
       "\n",
       "jobs.jsonl:1: ", "JSON"},
      {"a line that is not an object", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4"})"
       "\n[1]\n",
       "jobs.jsonl:2: ", "object"},
      {"unclosed quote", "jobs.csv", header + "a.mp4,b.mp4\n\"c.mp4,d.mp4\n", "jobs.csv:3: ", "not closed"},
      {"text after a closing quote", "jobs.csv", header + "\"a.mp4\"x,b.mp4\n", "jobs.csv:2: ", "quote"},
      {"a row of the wrong width", "jobs.csv", header + "a.mp4,b.mp4,c\n", "jobs.csv:2: ", "header"},
      {"not UTF-8", "jobs.csv", header + "a.mp4,b.mp4\nc\xC3(.mp4,d.mp4\n", "jobs.csv:3: ", "UTF-8"},
      {"a NUL byte", "jobs.csv", header + std::string("a.mp4,b\0.mp4\n", 13), "jobs.csv:2: ", "NUL"},
      {"a cell over the limit", "jobs.csv", "input,output,title\na.mp4,b.mp4," + longCell + "\n",
       "jobs.csv:2: ", "longer than"},
      {"a JSON value over the limit", "jobs.jsonl",
       R"({"input":"a.mp4","output":"b.mp4","title":")" + longCell + "\"}\n", "jobs.jsonl:1: ", "longer than"},
      {"too many columns", "jobs.csv", manyColumns + "\n", "jobs.csv:1: ", "cells"},
      {"too many jobs", "jobs.csv", manyJobs, pastLastJob, "more than"},
      {"an empty list", "jobs.csv", "", "jobs.csv: ", "no jobs"},
      {"a header alone", "jobs.csv", "input,output\r\n\r\n", "jobs.csv: ", "no jobs"},
      {"comments alone", "jobs.jsonl", "# nothing yet\n\n", "jobs.jsonl: ", "no jobs"},
      {"a FIFO", "jobs.csv", "", "jobs.csv: ", "regular file", Made::Fifo},
      {"a list over the limit", "jobs.csv", "", "jobs.csv: ", "larger than", Made::Huge},
      {"no such list", "jobs.csv", "", "jobs.csv: ", "cannot open", Made::Missing},
  };
}

TEST(BatchList, RefusesNamingTheFileAndLine) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.name);
    // Each case gets a fresh folder, so no file from one case reaches the next.
    TempDir dir;
    const std::string path = dir.Path(r.file);
    switch (r.made) {
      case Made::Regular:
        WriteText(path, r.text);
        break;
      case Made::Fifo:
        // Nobody writes it: a read that waited for a writer would never return.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Made::Huge: {
        // Sparse: its size says too much before a byte is read.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The size is one byte over kMaxJobListBytes.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxJobListBytes + 1)), 0);
        ::close(fd);
        break;
      }
      // Nothing is created here, so opening the list fails.
      case Made::Missing:
        break;
    }
    BatchList list;
    std::string why;
    EXPECT_FALSE(ReadBatchList(path, list, &why));
    // Messages name the file as it was given.
    const std::string prefix = dir.Path("") + r.prefix;
    // rfind with position 0 matches only at the start of the message, so the prefix must lead it.
    EXPECT_EQ(why.rfind(prefix, 0), 0u) << why;
    EXPECT_NE(why.find(r.word), std::string::npos) << why;
    EXPECT_TRUE(list.jobs.empty());
  }
}

TEST(BatchList, DuplicateOutputNamesBothLinesAsWritten) {
  TempDir dir;
  WriteText(dir.Path("jobs.csv"), "input,output\na.mp4,out/a.mp4\nb.mp4,out/b.mp4\nc.mp4,out/./a.mp4\n");
  BatchList list;
  std::string why;
  ASSERT_FALSE(ReadBatchList(dir.Path("jobs.csv"), list, &why));
  EXPECT_EQ(why, dir.Path("jobs.csv") + ":4: the output 'out/./a.mp4' is also line 2's");
}

TEST(BatchList, ACellAtTheLimitIsReadWhole) {
  TempDir dir;
  WriteText(dir.Path("jobs.csv"),
            "input,output,encoder-option\na.mp4,b.mp4,k=" + std::string(kMaxJobCellBytes - 2, 'v') + "\n");
  BatchList list;
  std::string why;
  // --encoder-option holds at most 1024 bytes: the cell is read whole and
  // the run's own check speaks, not the list's bound.
  ASSERT_FALSE(ReadBatchList(dir.Path("jobs.csv"), list, &why));
  EXPECT_NE(why.find(":2: --encoder-option"), std::string::npos) << why;
}

}  // namespace
}  // namespace vordic::host

// Throughput of tavrin batch: N 10-second 720p H.264 clips, each given a
// logo and a lower third, run on this machine with --jobs 1, --jobs 2 and the
// automatic choice, and through a one-node Slurm cluster started here; in one
// run, so that the figures compare. Run by hand:
//   build/bench/batch_bench [FILES] [SECONDS]

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/batch_command.h"
#include "tests/support/shell.h"
#include "tests/support/slurm_cluster.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using vordic::test::Shell;

int Run(const std::string& command) {
  const vordic::test::CommandResult r = Shell(command);
  if (r.status != 0) std::fprintf(stderr, "failed (%d): %s\n%s\n", r.status, command.c_str(), r.out.c_str());
  return r.status;
}

double Seconds(const std::string& command) {
  const auto began = std::chrono::steady_clock::now();
  if (Run(command) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 40;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  vordic::test::TempDir dir;
  const std::string root = dir.Path("");
  setenv("VORDIC_REGISTRY", dir.Path("registry/registry.db").c_str(), 1);
  stdfs::create_directories(dir.Path("registry"));
  stdfs::permissions(dir.Path("registry"), stdfs::perms::owner_all);
  if (Run(std::string(VT_TAVRIN) + " register") != 0) return 1;

  std::fprintf(stderr, "making %d clips of %d s at 1280x720...\n", files, seconds);
  stdfs::create_directories(dir.Path("clips"));
  for (int i = 0; i < files; ++i) {
    // Different pictures, so that no clip is another's copy.
    const std::string source = i % 2 ? "testsrc2" : "smptehdbars";
    if (Run("ffmpeg -nostdin -loglevel error -f lavfi -i " + source + "=size=1280x720:rate=30:duration=" +
            std::to_string(seconds) + " -f lavfi -i sine=frequency=" + std::to_string(300 + i * 10) +
            ":duration=" + std::to_string(seconds) + " -c:v libx264 -preset veryfast -g 60 -c:a aac -shortest " +
            dir.Path("clips/clip" + std::to_string(i) + ".mp4")) != 0) {
      return 1;
    }
  }
  // The logo is the sample title; the lower third, the sample template.
  Run("cp " + std::string(VT_TEMPLATES_DIR) + "/lower-third.svg " + dir.Path("lower-third.svg"));
  Run("ffmpeg -nostdin -loglevel error -f lavfi -i color=c=white@0.8:size=160x90,format=rgba -frames:v 1 " +
      dir.Path("logo.png"));
  std::string list = "input,output,title,title,cue,cue,field,field,preset\n";
  for (int i = 0; i < files; ++i) {
    list += "clips/clip" + std::to_string(i) + ".mp4,out/clip" + std::to_string(i) +
            ".mp4,logo.png,lower-third.svg,0:apply:0,2s:apply:1,name=Speaker " + std::to_string(i) +
            ",role=Guest,veryfast\n";
  }

  struct Setting {
    std::string name, flags;
  };
  const int automatic = vordic::host::AutomaticJobs();
  std::vector<Setting> settings = {{"--jobs 1", "--jobs 1"},
                                   {"--jobs 2", "--jobs 2"},
                                   {"automatic (" + std::to_string(automatic) + ")", ""}};
  vordic::test::SlurmCluster cluster;
  std::string why;
  if (vordic::test::SlurmCluster::Available(&why) && cluster.Start(&why)) {
    for (const std::string& kv : cluster.Environment()) putenv(strdup(kv.c_str()));
    settings.push_back({"Slurm, 1 CPU a task", "--engine slurm --cpus-per-task 1"});
  } else {
    std::fprintf(stderr, "no Slurm cluster: %s\n", why.c_str());
  }
  std::printf("%-24s %10s %14s %14s\n", "setting", "seconds", "files/minute", "seconds/file");
  double local2 = -1;
  for (const Setting& s : settings) {
    const std::string folder = dir.Path("run-" + std::to_string(&s - settings.data()));
    stdfs::create_directories(folder);
    std::ofstream(folder + "/jobs.csv") << list;
    // Each setting's own list, reading the same clips.
    Run("ln -s " + dir.Path("clips") + " " + folder + "/clips && cp " + dir.Path("logo.png") + " " +
        dir.Path("lower-third.svg") + " " + folder + "/");
    const double t = Seconds("cd " + folder + " && " + VT_TAVRIN + " batch jobs.csv --quiet " + s.flags);
    if (t < 0) return 1;
    if (s.flags == "--jobs 2") local2 = t;
    std::printf("%-24s %10.1f %14.2f %14.2f\n", s.name.c_str(), t, files * 60.0 / t, t / files);
    if (s.flags.find("slurm") != std::string::npos && local2 > 0) {
      // Two tasks at once on the two processors, as --jobs 2 runs two runs.
      std::printf("Slurm's overhead a task against --jobs 2: %.2f s\n", (t - local2) * 2 / files);
    }
    std::fflush(stdout);
  }
  return 0;
}

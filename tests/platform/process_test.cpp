#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "temp_dir.h"

namespace {

TEST(Process, ProgramsBesideTheExecutableThenOnPathNeverTheCurrentFolder) {
  PathGuard guard;
  TempDir beside, onPath, here;
  Script(beside, "conv", "exit 0\n");
  Script(onPath, "conv", "exit 0\n");
  Script(onPath, "other", "exit 0\n");
  Script(here, "planted", "exit 0\n");
  onPath.touch("plain", "not executable");
  // A folder is searchable, so it passes an access check, but it is no program: the
  // converters and pixmo both go on to the next entry.
  TempDir early;
  std::filesystem::create_directories(early.path / "pictrans");
  Script(onPath, "pictrans", "exit 0\n");

  EXPECT_EQ(FindProgram("platform_tests"), ExecutableFolder() + "platform_tests");
  gProgramFolderOverride = beside.path.string() + "/";
  ASSERT_EQ(chdir(here.path.c_str()), 0);
  // "." , the empty entry and relative entries would all name the current folder.
  setenv("PATH", (".::planted-dir:" + early.path.string() + ":" + onPath.path.string()).c_str(), 1);
  EXPECT_EQ(FindProgram("conv"), beside / "conv");
  EXPECT_EQ(FindProgram("other"), onPath / "other");
  EXPECT_EQ(FindProgram("pictrans"), onPath / "pictrans");
  EXPECT_EQ(FindProgram("plain"), "");
  EXPECT_EQ(FindProgram("planted"), "");
  EXPECT_EQ(FindProgram(here / "planted"), here / "planted");  // a path is taken as it stands
  ASSERT_EQ(chdir("/"), 0);
}

TEST(Process, ReaderWriterAndStatus) {
  FILE* f = SpawnReader({"/bin/sh", "-c", "printf 'a b'; exit 3"});
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(IsCommandStream(f));
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  EXPECT_STREQ(buf, "a b");
  int status = CloseStream(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

  TempDir d;
  FILE* w = SpawnWriter({"/bin/sh", "-c", "cat > " + d / "got"});
  ASSERT_NE(w, nullptr);
  std::fputs("written", w);
  CloseStream(w);
  std::ifstream in(d / "got");
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "written");

  EXPECT_EQ(SpawnReader({"/no/such/program"}), nullptr);
}

TEST(Process, FedProgramIsClosedByItsWriterAndWaitedFor) {
  TempDir d;
  struct Case {
    std::string script;
    int exit;
    std::string got;
  } cases[] = {
      {"cat > " + d / "got", 0, "written"},
      {"cat > " + d / "got" + "; exit 3", 3, "written"},
      {"exit 0", 0, ""},  // reads nothing: the writer may meet a closed pipe
  };
  // The writer blocks SIGPIPE while it feeds the pipe, as the image output does.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  for (const Case& c : cases) {
    std::filesystem::remove(d / "got");
    FedProgram p = SpawnFed({"/bin/sh", "-c", c.script});
    ASSERT_NE(p.input, nullptr) << c.script;
    EXPECT_FALSE(IsCommandStream(p.input));  // not ours to close through CloseStream
    std::fputs("written", p.input);
    std::fclose(p.input);
    const int status = WaitProgram(p.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit) << c.script << ": " << status;
    std::ifstream in(d / "got");
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, c.got) << c.script;
  }

  // The program starts with nothing blocked, though the writer blocks SIGPIPE.
  FedProgram p = SpawnFed({"/bin/sh", "-c", "grep SigBlk /proc/self/status > " + d / "mask"});
  ASSERT_NE(p.input, nullptr);
  std::fclose(p.input);
  EXPECT_EQ(WaitProgram(p.pid), 0);
  // A SIGPIPE raised meanwhile must not end the test once it is unblocked.
  timespec zero{0, 0};
  while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {}
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::ifstream in(d / "mask");
  std::string mask;
  std::getline(in, mask);
  EXPECT_EQ(mask, "SigBlk:\t0000000000000000");

  errno = 0;
  const FedProgram missing = SpawnFed({"/no/such/program"});
  EXPECT_EQ(missing.input, nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(WaitProgram(getpid()), -1);  // not a child of ours
}

// A file opened with a buffer of its own reads as any stream does: small reads across the
// buffer's end, a seek back, a read up to the end; closing frees the buffer (the sanitizer
// build sees a leak or a late use), and streams opened and closed on threads at once each keep
// their own. A missing file says why.
TEST(Process, BufferedFileReadsLikeAnyStream) {
  TempDir d;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += char('a' + i % 23);
  d.touch("data", content);
  FILE* f = OpenFileBuffered((d / "data").c_str(), 1024);
  ASSERT_NE(f, nullptr);
  std::string got;
  char piece[7];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) got.append(piece, n);
  EXPECT_EQ(got, content);
  ASSERT_EQ(std::fseek(f, 1000, SEEK_SET), 0);
  EXPECT_EQ(std::fread(piece, 1, 3, f), 3u);
  EXPECT_EQ(std::string(piece, 3), content.substr(1000, 3));
  EXPECT_EQ(CloseStream(f), 0);

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        FILE* g = OpenFileBuffered((d / "data").c_str(), 512 + 64 * t);
        if (!g) {
          ++wrong;
          continue;
        }
        std::string all(content.size() + 1, '\0');
        all.resize(std::fread(all.data(), 1, all.size(), g));
        wrong += all != content;
        CloseStream(g);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  errno = 0;
  EXPECT_EQ(OpenFileBuffered((d / "missing").c_str(), 1024), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

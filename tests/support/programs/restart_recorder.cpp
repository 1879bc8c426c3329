// Stands in for a new version's `kestro` in the updater's restart tests. It writes what it was started
// with to the file named by KESTRO_TEST_RECORD: one line per argument ("arg <text>"), one per open
// descriptor ("fd <n>"), and whether the owner lock named by KESTRO_TEST_LOCK could be taken at once
// ("lock taken", "lock held elsewhere", "lock unavailable"). The file appears whole (renamed into place).
// Its headless host answers only `app_version`, with the new version the tests offer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kNewVersion = "0.2.0";

int answer_version() {
  const std::string request{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (request.find("\"app_version\"") == std::string::npos) return 2;
  std::printf("{\"ok\":true,\"result\":\"%s\"}\n", kNewVersion);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--kestro-headless-native-host") return answer_version();
  std::string record;
  // Descriptors first, before this program opens any of its own.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) record += "fd " + std::to_string(fd) + "\n";
    }
    ::closedir(fds);
  }
  for (int i = 0; i < argc; ++i) record += "arg " + std::string(argv[i]) + "\n";
  if (const char* lock_path = std::getenv("KESTRO_TEST_LOCK")) {
    const int lock = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
      record += "lock unavailable\n";
    } else if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      record += "lock taken\n";
    } else {
      record += errno == EWOULDBLOCK ? "lock held elsewhere\n" : "lock unavailable\n";
    }
  }
  const char* out = std::getenv("KESTRO_TEST_RECORD");
  if (!out) return 2;
  const std::string temporary = std::string(out) + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return 3;
  std::fputs(record.c_str(), file);
  std::fclose(file);
  return std::rename(temporary.c_str(), out) == 0 ? 0 : 4;
}

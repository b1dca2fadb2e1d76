// Helper program for the process tests.
//   argv_probe write <file> <words...>
//     writes each word on a line of its own into <file> (whole or not at
//     all: written beside it, then renamed).
//   argv_probe hold <started> <release>
//     creates <started>, then runs until <release> exists (at most a
//     minute, so a failed test leaves nothing behind).
//   argv_probe say <words...>
//     writes each word on a line of its own to standard output.
//   argv_probe long <n>
//     writes n times 'x' to standard output, with no line end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace
{
  bool exists(const char* path)
  {
    struct stat st;
    return ::stat(path, &st) == 0;
  }
}

int main(int argc, char** argv)
{
  if (argc >= 3 && std::string(argv[1]) == "write")
    {
      std::string tmp = std::string(argv[2]) + ".tmp";
      {
        std::ofstream out(tmp);
        for (int i = 3; i < argc; ++i)
          {
            out << argv[i] << '\n';
          }
        if (!out)
          {
            return 1;
          }
      }
      return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
    }
  if (argc == 4 && std::string(argv[1]) == "hold")
    {
      std::ofstream(argv[2]) << "started\n";
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!exists(argv[3]) && std::chrono::steady_clock::now() < deadline)
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      return 0;
    }
  if (argc >= 2 && std::string(argv[1]) == "say")
    {
      for (int i = 2; i < argc; ++i)
        {
          std::printf("%s\n", argv[i]);
        }
      return 0;
    }
  if (argc == 3 && std::string(argv[1]) == "long")
    {
      const long n = std::atol(argv[2]);
      for (long i = 0; i < n; ++i)
        {
          std::putchar('x');
        }
      return 0;
    }
  return 2;
}

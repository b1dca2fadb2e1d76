#ifndef PLINTH_GETOPT_H
#define PLINTH_GETOPT_H

#include <cstdio>
#include <cstring>

namespace plinth
{
  namespace detail
  {
    // The parser's state, one copy per program or library that includes
    // this header: one parse at a time in each.
    struct GetOptState
    {
      char* optarg = nullptr; // argument of the last option
      int optind = 1;         // next element of the argument vector
      int opterr = 1;         // print messages when non-zero
      int optopt = 0;         // last option character seen
      int optreset = 0;       // start on a new argument next time
      const char* place = ""; // scan position inside the argument
    };

    inline GetOptState& getoptState()
    {
      static GetOptState state;
      return state;
    }

    // The program name for messages: argument 0 after its last '/'.
    inline const char* programName(const char* argv0)
    {
      if (argv0 == nullptr)
        {
          return "";
        }
      const char* slash = std::strrchr(argv0, '/');
      return slash != nullptr ? slash + 1 : argv0;
    }

    // POSIX-style option scanning. Each letter of ostr is an option, one
    // followed by ':' takes an argument (in the same element, as in
    // -fname, or in the next, as in -f name). A leading ':' turns the
    // messages off and makes a missing argument return ':'. Elements that
    // do not begin with '-' are passed over; "--" ends the options and is
    // consumed; a lone "-" ends them and is not.
    inline int getopt(int nargc, char* const* nargv, const char* ostr)
    {
      GetOptState& s = getoptState();
      if (s.optreset != 0 || *s.place == '\0')
        {
          s.optreset = 0;
          while (s.optind < nargc && nargv[s.optind][0] != '-')
            {
              ++s.optind;
            }
          if (s.optind >= nargc)
            {
              s.place = "";
              return -1;
            }
          s.place = nargv[s.optind];
          if (s.place[1] != '\0' && *++s.place == '-')
            {
              ++s.optind;
              s.place = "";
              return -1;
            }
        }
      s.optopt = static_cast<unsigned char>(*s.place++);
      const char* oli = s.optopt == ':' ? nullptr : std::strchr(ostr, s.optopt);
      if (oli == nullptr)
        {
          if (s.optopt == '-')
            {
              return -1;
            }
          if (*s.place == '\0')
            {
              ++s.optind;
            }
          if (s.opterr != 0 && *ostr != ':')
            {
              std::fprintf(stderr, "%s: illegal option -- %c\n", programName(nargv[0]), s.optopt);
            }
          return '?';
        }
      if (oli[1] != ':')
        {
          s.optarg = nullptr;
          if (*s.place == '\0')
            {
              ++s.optind;
            }
          return s.optopt;
        }
      if (*s.place != '\0')
        {
          s.optarg = const_cast<char*>(s.place);
        }
      else if (nargc <= ++s.optind)
        {
          s.place = "";
          if (*ostr == ':')
            {
              return ':';
            }
          if (s.opterr != 0)
            {
              std::fprintf(stderr, "%s: option requires an argument -- %c\n", programName(nargv[0]),
                           s.optopt);
            }
          return '?';
        }
      else
        {
          s.optarg = nargv[s.optind];
        }
      s.place = "";
      ++s.optind;
      return s.optopt;
    }
  }

  // Command-line option parser over the scanner above. The manager parses
  // its command line with the option string "af:l:o:p:d", looping while the
  // result is greater than 0 ('?' does not end its loop).
  class GetOpt
  {
  public:
    // A new parser starts at the first argument after the program name.
    GetOpt(int argc, char* const argv[], const char* opt, int flag)
      : optarg(detail::getoptState().optarg),
        optind(1),
        opterr(1),
        optopt(0),
        m_argc(argc),
        m_argv(argv),
        m_opt(opt),
        m_flag(flag)
    {
      detail::GetOptState& s = detail::getoptState();
      s.optind = 1;
      // A scan position left inside another parser's grouped argument is
      // dropped, so it can never point into a vector that is gone.
      s.optreset = 1;
    }

    ~GetOpt() { detail::getoptState().optind = 1; }

    // The next option character; '?' for an unknown option or a missing
    // argument (':' for the latter when the option string begins with
    // ':'); -1 at the end of the options.
    int operator()()
    {
      detail::GetOptState& s = detail::getoptState();
      s.opterr = opterr;
      s.optind = optind;
      int result = detail::getopt(m_argc, m_argv, m_opt);
      optarg = s.optarg;
      optind = s.optind;
      optopt = s.optopt;
      return result;
    }

    char* optarg; // argument of the last option, or null
    int optind;   // index of the next element of the argument vector
    int opterr;   // print messages when non-zero
    int optopt;   // last option character seen

  private:
    int m_argc;
    char* const* m_argv;
    const char* m_opt;
    int m_flag; // has no effect
  };
}

#endif

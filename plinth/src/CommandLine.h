#ifndef PLINTH_COMMANDLINE_H
#define PLINTH_COMMANDLINE_H

#include <string>
#include <vector>

namespace plinth
{
  // Splits a command line into words without a shell: blanks (space, tab,
  // line feed, carriage return) separate words; double or single quotes
  // group text, blanks included, and are removed; outside single quotes a
  // backslash takes the next character literally. A quote left open runs
  // to the end of the line. Nothing else is special.
  std::vector<std::string> splitCommandLine(const std::string& line);
}

#endif

#ifndef TESTKIT_SANITIZERREPORT_H
#define TESTKIT_SANITIZERREPORT_H

#include <string>

namespace testkit
{
  // The first line of a sanitizer report in a program's output (address,
  // leak, thread or undefined-behaviour sanitizer), or "" when there is
  // none. A child that reported one has a fault even when it went on and
  // exited with status 0.
  std::string sanitizerReport(const std::string& output);
}

#endif

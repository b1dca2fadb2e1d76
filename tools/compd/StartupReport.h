#ifndef COMPD_STARTUPREPORT_H
#define COMPD_STARTUPREPORT_H

// The lines compd prints once its manager is set up: where the log goes,
// where the manager's reference was written, and where the process listens.
// Each line starts with "compd: " and says what is, not what was asked for:
// the reference line checks the file, the listening line asks the kernel.

#include <plinth/Properties.h>

#include <set>
#include <string>

namespace RTC
{
  class Manager;
}

namespace compd
{
  // "compd: log in ./rtc42.log" (or "standard output", several targets
  // joined by ", "), or why there is no log.
  std::string logLine(const plinth::Properties& config);

  // "compd: reference in <path>" when the file holds the reference of the
  // manager's remote interface, "compd: reference not written to <path>
  // (see the log)" when it does not, or why there is no reference file.
  std::string referenceLine(RTC::Manager& manager);

  // "compd: listening on 127.0.0.1:2810", "compd: listening on every
  // interface, port 2810", "compd: listening on 127.0.0.1:2810, unix
  // socket /tmp/omni-me/123-456", several joined by ", ": the TCP and unix
  // sockets of this process that listen.
  std::string listeningLine();

  // The part of the listening line after "listening on ", from the texts
  // of /proc/net/tcp and /proc/net/tcp6 and the inodes of this process's
  // sockets; empty when none of them listens.
  std::string describeListeners(const std::string& tcp4, const std::string& tcp6,
                                const std::set<unsigned long>& ownSockets);

  // "unix socket <path>" for each listening unix socket of this process
  // with a path, joined by ", ", from the text of /proc/net/unix; empty
  // when there is none.
  std::string describeUnixListeners(const std::string& unixTable,
                                    const std::set<unsigned long>& ownSockets);
}

#endif

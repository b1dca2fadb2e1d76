#ifndef CAMERA_CREATEORABORT_H
#define CAMERA_CREATEORABORT_H

#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/detail/LogRecordSink.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace camera
{
  /*!
   * Creates the one component of a sample program, or ends the program
   * with abort() when it cannot. Before the abort it prints on standard
   * error why: the manager's error records written while it tried (such as
   * "Factory not found: Bogus" for an execution context type that does not
   * exist), then "Component create failed.". The program runs this while
   * its manager activates, when the manager still holds its error records
   * back from the terminal, so they would be lost with the process.
   */
  inline void createOrAbort(RTC::Manager* manager, const std::string& program,
                            const std::string& type)
  {
    struct Reasons
    {
      std::mutex mutex; // records come from any thread that logs
      bool collecting = true;
      std::vector<std::string> lines;
    };
    // The log buffer keeps its targets to the end of the process, and
    // calls this one while it does.
    auto* reasons = new Reasons;
    auto* sink = new RTC::LogRecordSink(RTC::Logger::ERROR,
                                        [reasons](const std::string&, const std::string& message) {
                                          std::lock_guard<std::mutex> lock(reasons->mutex);
                                          if (reasons->collecting)
                                            {
                                              reasons->lines.push_back(message);
                                            }
                                        });
    manager->getLogStreamBuf().addStream(sink, false);

    RTC::RTObject_impl* comp = manager->createComponent(type.c_str());

    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(reasons->mutex);
      reasons->collecting = false;
      lines.swap(reasons->lines);
    }
    if (comp != nullptr)
      {
        return;
      }
    if (lines.empty())
      {
        lines.push_back("no error was logged; the log may say more");
      }
    for (const std::string& line : lines)
      {
        std::cerr << program << ": " << type << " could not be created: " << line << "\n";
      }
    std::cerr << "Component create failed." << std::endl;
    std::abort();
  }
}

#endif

/*
 * Turns test settings into "-o key:value" pairs for a manager's command line, with each flag and
 * each value as an element of its own.
 */
#include <testkit/ManagerOptions.h>
#include <testkit/NameServer.h>

namespace testkit
{
  std::vector<std::string> managerOptions(const std::string& dir, const ManagerOptions& options)
  {
    std::vector<std::string> args = {
      "-o", "corba.endpoints:127.0.0.1:",
      "-o", "manager.refstring_path:" + dir + "/ref",
      "-o", "logger.file_name:" + dir + "/" + options.logFile,
      "-o", "logger.log_level:" + options.logLevel,
      "-o", "manager.shutdown_auto:NO",
    };
    // Zero or less adds no timeout at all; 500 adds the single value
    // "corba.args:-ORBclientCallTimeOutPeriod 500", its space kept inside one argument.
    if (options.callTimeoutMs > 0)
      {
        args.insert(args.end(), {"-o", "corba.args:-ORBclientCallTimeOutPeriod " +
                                         std::to_string(options.callTimeoutMs)});
      }
    if (!options.naming)
      {
        args.insert(args.end(), {"-o", "naming.enable:NO"});
      }
    if (!options.timer)
      {
        args.insert(args.end(), {"-o", "timer.enable:NO"});
      }
    return args;
  }

  std::vector<std::string> namingOptions(const std::vector<const NameServer*>& servers)
  {
    std::string addresses;
    for (const NameServer* server : servers)
      {
        // The comma goes before every address but the first: "a:1" and "b:2" give "a:1,b:2", and
        // no servers give an empty value.
        addresses += (addresses.empty() ? "" : ",") + server->address();
      }
    return {"-o", "naming.type:corba", "-o", "corba.nameservers:" + addresses};
  }
}
